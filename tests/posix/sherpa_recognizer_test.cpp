// The real sherpa-onnx library on the generated test model.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "adapters/posix/process.h"
#include "posix/test_model.h"
#include "support/fake_platform.h"
#include "voice/recognizer.h"
#include "voice/sherpa_recognizer.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TestPlatform;
using test::write_text;

// What the library writes to the error stream while `body` runs.
template <class Body>
std::string capture_stderr(const fs::path& file, Body body) {
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_text(file);
}

void expect_echoed(const std::string& echo, const std::vector<std::string>& items) {
    for (const auto& item : items) EXPECT_NE(echo.find(item), std::string::npos) << item;
}

TEST(SherpaRecognizer, LibraryReadsBackEveryFieldOfTheDeclaration) {
    test::TempDir dir;
    SherpaOnnxOfflineRecognizerConfig c;
    std::memset(&c, 0, sizeof c);
    c.feat_config = {22050, 77};
    auto& m = c.model_config;
    m.transducer = {"/x/te", "/x/td", "/x/tj"};
    m.paraformer.model = "/x/pa";
    m.nemo_ctc.model = "/x/nc";
    m.whisper = {"/x/we", "/x/wd", "wl", "translate", 37, 1, 1};
    m.tdnn.model = "/x/tdnn";
    m.tokens = "/x/tokens";
    m.num_threads = 3;
    m.debug = 1;
    m.provider = "cpu-x";
    m.model_type = "nemo_transducer";
    m.modeling_unit = "bpe";
    m.bpe_vocab = "/x/bpe";
    m.telespeech_ctc = "/x/tele";
    m.sense_voice = {"/x/sv", "svl", 1};
    m.moonshine = {"/x/mp", "/x/me", "/x/mu", "/x/mc", "/x/mm"};
    m.fire_red_asr = {"/x/fe", "/x/fd"};
    m.dolphin.model = "/x/dol";
    m.zipformer_ctc.model = "/x/zc";
    m.canary = {"/x/ce", "/x/cd", "cs", "ct", 1};
    m.wenet_ctc.model = "/x/wc";
    m.omnilingual.model = "/x/om";
    m.medasr.model = "/x/med";
    m.funasr_nano = {"/x/fa", "/x/fl", "/x/fm", "/x/ft", "sys", "usr", 17,
                     0.25f,   0.5f,    9,       "fnl",   1,     "fhw"};
    m.fire_red_asr_ctc.model = "/x/frc";
    m.qwen3_asr = {"/x/qc", "/x/qe", "/x/qd", "/x/qt", 333, 44, 0.125f, 0.75f, 5, "qhw"};
    m.cohere_transcribe = {"/x/coe", "/x/cod", "col", 1, 1};
    c.lm_config = {"/x/lm", 0.5f};
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 7;
    c.hotwords_file = "/x/hw";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "/x/rf";
    c.rule_fars = "/x/rfar";
    c.blank_penalty = 1.5f;
    c.hr = {"/x/hrd", "/x/hrl", "/x/hrr"};
    c.ctc_fst_decoder_config = {"/x/graph", 1234};

    const SherpaOnnxOfflineRecognizer* made = nullptr;
    // The files do not exist: the library prints the configuration, then refuses it.
    std::string echo =
        capture_stderr(dir / "stderr.txt", [&] { made = SherpaOnnxCreateOfflineRecognizer(&c); });
    EXPECT_EQ(made, nullptr);
    expect_echoed(
        echo,
        {
            "sampling_rate=22050",
            "feature_dim=77",
            R"(encoder_filename="/x/te")",
            R"(decoder_filename="/x/td")",
            R"(joiner_filename="/x/tj")",
            R"(OfflineParaformerModelConfig(model="/x/pa"))",
            R"(OfflineNemoEncDecCtcModelConfig(model="/x/nc"))",
            R"(OfflineWhisperModelConfig(encoder="/x/we", decoder="/x/wd", language="wl", task="translate", )"
            R"(tail_paddings=37, enable_token_timestamps=True, enable_segment_timestamps=True)",
            R"(OfflineTdnnModelConfig(model="/x/tdnn"))",
            R"(tokens="/x/tokens", num_threads=3, debug=True, provider="cpu-x", model_type="nemo_transducer", )"
            R"(modeling_unit="bpe", bpe_vocab="/x/bpe")",
            R"(telespeech_ctc="/x/tele")",
            R"(OfflineSenseVoiceModelConfig(model="/x/sv", language="svl", use_itn=True))",
            R"(OfflineMoonshineModelConfig(preprocessor="/x/mp", encoder="/x/me", uncached_decoder="/x/mu", )"
            R"(cached_decoder="/x/mc", merged_decoder="/x/mm")",
            R"(OfflineFireRedAsrModelConfig(encoder="/x/fe", decoder="/x/fd"))",
            R"(OfflineDolphinModelConfig(model="/x/dol"))",
            R"(OfflineZipformerCtcModelConfig(model="/x/zc"))",
            R"(OfflineCanaryModelConfig(encoder="/x/ce", decoder="/x/cd", src_lang="cs", tgt_lang="ct", use_pnc=True))",
            R"(OfflineWenetCtcModelConfig(model="/x/wc"))",
            R"(OfflineOmnilingualAsrCtcModelConfig(model="/x/om"))",
            R"(OfflineMedAsrCtcModelConfig(model="/x/med"))",
            R"(OfflineFunASRNanoModelConfig(encoder_adaptor="/x/fa", llm="/x/fl", embedding="/x/fm", )"
            R"(tokenizer="/x/ft", system_prompt="sys", user_prompt="usr", max_new_tokens=17, temperature=0.25, )"
            R"(top_p=0.5, seed=9, language="fnl", itn=True, hotwords="fhw"))",
            R"(OfflineFireRedAsrCtcModelConfig(model="/x/frc"))",
            R"(OfflineQwen3ASRModelConfig(conv_frontend="/x/qc", encoder="/x/qe", decoder="/x/qd", )"
            R"(tokenizer="/x/qt", hotwords="qhw", max_total_len=333, max_new_tokens=44, temperature=0.125, )"
            R"(top_p=0.75, seed=5))",
            R"(OfflineCohereTranscribeModelConfig(encoder="/x/coe", decoder="/x/cod", language="col", )"
            R"(use_punct=True, use_itn=True))",
            R"(OfflineLMConfig(model="/x/lm", scale=0.5)",
            R"(OfflineCtcFstDecoderConfig(graph="/x/graph", max_active=1234))",
            R"(decoding_method="modified_beam_search", max_active_paths=7, hotwords_file="/x/hw", )"
            R"(hotwords_score=2.5, blank_penalty=1.5, rule_fsts="/x/rf", rule_fars="/x/rfar")",
            // The dictionary folder is not printed; the other two members are.
            R"(HomophoneReplacerConfig(lexicon="/x/hrl", rule_fsts="/x/hrr"))",
        });
}

TEST(SherpaRecognizer, ProgramConfigurationLoadsTheTestModel) {
    test::TempDir dir;
    fs::path model = test::test_model_root() / model_folder_name;
    SherpaModelFiles files(model);
    auto c = sherpa_recognizer_config(files);
    EXPECT_EQ(c.model_config.debug, 0);

    c.model_config.debug = 1;
    const SherpaOnnxOfflineRecognizer* made = nullptr;
    std::string echo =
        capture_stderr(dir / "stderr.txt", [&] { made = SherpaOnnxCreateOfflineRecognizer(&c); });
    ASSERT_NE(made, nullptr) << echo;
    SherpaOnnxDestroyOfflineRecognizer(made);
    std::string m = model.string();
    expect_echoed(
        echo, {
                  "sampling_rate=16000, feature_dim=80",
                  "encoder_filename=\"" + m + "/encoder.int8.onnx\"",
                  "decoder_filename=\"" + m + "/decoder.int8.onnx\"",
                  "joiner_filename=\"" + m + "/joiner.int8.onnx\"",
                  "tokens=\"" + m +
                      "/tokens.txt\", num_threads=4, debug=True, provider=\"cpu\", "
                      "model_type=\"nemo_transducer\"",
                  // Library defaults for what the program leaves unset.
                  "decoding_method=\"greedy_search\"",
                  "blank_penalty=0,",
                  R"(OfflineLMConfig(model="")",
                  R"(hotwords_file="")",
                  // The model is read as a TDT transducer with 2 tokens + blank and 5 durations.
                  "TDT model. vocab_size: 3, num_durations: 5",
              });
}

struct RealRecognizer {
    RealRecognizer() {
        t.system.process_runner = run_process_posix;
        app = std::make_unique<App>(
            Ports{t.framework, t.shortcuts, t.audio, t.system, t.http, t.png, loader},
            t.the_app().context);
    }
    RecognizerSlot& slot() { return *app->state.voice->recognizer; }

    TestPlatform t;
    SherpaRecognizerLoader loader{t.system, QUILLMAR_MODEL_CHECK_PROGRAM};
    std::unique_ptr<App> app;
};

TEST(SherpaRecognizer, DecodesTheKnownTextByLength) {
    RealRecognizer r;
    r.t.system.environment = {{"QUILLMAR_MODELS", test::test_model_root().string()}};
    ASSERT_TRUE(ensure_recognizer(*r.app, r.slot()).ok());

    struct Case {
        std::size_t samples;
        const char* text;
    } cases[] = {
        {16000, test::test_model_text},
        {48000, test::test_model_text},
        {15920, test::test_model_text},  // 100 feature frames
        {15919, ""},
        {8000, ""},
        {1, ""},
        {0, ""},
    };
    auto lock = r.slot().lock();
    for (const auto& c : cases) {
        // Any sound will do: the model listens only to the length.
        std::vector<float> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.25f * static_cast<float>((i * 7919) % 17) / 17;
        EXPECT_EQ(decode_samples(**lock, samples), c.text) << c.samples;
    }
}

TEST(SherpaRecognizer, SecondEnsureDoesNotReload) {
    RealRecognizer r;
    test::TempDir models;
    test::copy_test_model(models.path());
    r.t.system.environment = {{"QUILLMAR_MODELS", models.path().string()}};
    ASSERT_TRUE(ensure_recognizer(*r.app, r.slot()).ok());
    Recognizer* loaded = r.slot().lock()->get();

    fs::remove_all(models.path() / model_folder_name);
    ASSERT_TRUE(ensure_recognizer(*r.app, r.slot()).ok());
    EXPECT_EQ(r.slot().lock()->get(), loaded);
    std::vector<float> second(16000, 0.0f);
    auto lock = r.slot().lock();
    EXPECT_EQ(decode_samples(*loaded, second), test::test_model_text);
}

// Replaces the first `from` of `file` with `to`, of the same length, so that
// an ONNX file still parses and only the meaning changes.
void patch_file(const fs::path& file, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = read_text(file);
    auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    write_text(file, bytes);
}

TEST(SherpaRecognizer, DamagedModelIsRefusedAndTheProgramRuns) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        // The library would end the process while loading these ...
        {"blank not last",
         [](const fs::path& d) {
             write_text(d / "tokens.txt", "<blk> 0\n\xe2\x96\x81hello 1\n\xe2\x96\x81world 2\n");
         }},
        {"token count",
         [](const fs::path& d) {
             write_text(d / "tokens.txt", read_text(d / "tokens.txt") +
                                              "\xe2\x96\x81"
                                              "extra 3\n");
         }},
        {"metadata missing",
         [](const fs::path& d) {
             patch_file(d / "encoder.int8.onnx", "pred_hidden", "pred_hiddex");
         }},
        {"not TDT",
         [](const fs::path& d) { patch_file(d / "encoder.int8.onnx", "model-tdt", "model-xyz"); }},
        // ... and at the first decode.
        {"unknown normalisation",
         [](const fs::path& d) {
             patch_file(d / "encoder.int8.onnx", "per_feature", "per_featurX");
         }},
        {"wrong feature size",
         [](const fs::path& d) {
             patch_file(d / "encoder.int8.onnx",
                        "feat_dim\x12\x03"
                        "128",
                        "feat_dim\x12\x03"
                        "064");
         }},
        // These the library refuses by itself.
        {"truncated joiner",
         [](const fs::path& d) {
             write_text(d / "joiner.int8.onnx", read_text(d / "joiner.int8.onnx").substr(0, 100));
         }},
        {"tokens missing", [](const fs::path& d) { fs::remove(d / "tokens.txt"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RealRecognizer r;
        // The model named by the variable is incomplete or damaged, so the
        // search falls through to the managed folder: damage that one.
        fs::path managed = r.t.dir / "local" / "com.quillmar.app" / "models";
        fs::path dir = test::copy_test_model(managed);
        c.damage(dir);
        r.t.system.environment = {{"QUILLMAR_MODELS", managed.string()}};

        auto result = ensure_recognizer(*r.app, r.slot());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), UiMessage("error.modelLoadFailed"));
        EXPECT_EQ(*r.slot().lock(), nullptr);
    }
    // Still here, and a good model still loads.
    RealRecognizer r;
    r.t.system.environment = {{"QUILLMAR_MODELS", test::test_model_root().string()}};
    EXPECT_TRUE(ensure_recognizer(*r.app, r.slot()).ok());
}

// The check program's verdict as a text-mode stream on Windows hands it
// over, or cut short: the loader takes the line with either line end only.
TEST(SherpaRecognizer, TheCheckVerdictMayEndWithEitherLineEnd) {
    struct Case {
        const char* verdict;
        bool loads;
    } cases[] = {
        {"model check passed\n", true},
        {"model check passed\r\n", true},
        {"model check passed", false},
        {"model check passed\r", false},
        {"model check passed\n\n", false},
        {"model check passed\r\r\n", false},
        {"model check pass\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.verdict)));
        RealRecognizer r;
        r.t.system.process_runner = [&c](const fs::path& program,
                                         const std::vector<std::string>& arguments) {
            auto ran = run_process_posix(program, arguments);
            if (ran) ran->stdout_bytes = c.verdict;
            return ran;
        };
        r.t.system.environment = {{"QUILLMAR_MODELS", test::test_model_root().string()}};
        EXPECT_EQ(ensure_recognizer(*r.app, r.slot()).ok(), c.loads);
    }
}

TEST(SherpaRecognizer, MissingFolderNamesThePath) {
    RealRecognizer r;
    r.t.system.environment = {{"QUILLMAR_MODELS", (r.t.dir / "nothing").string()}};
    auto result = ensure_recognizer(*r.app, r.slot());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error(),
        ui_message_with_param(
            UiMessage("error.modelNotFound"), "path",
            (r.t.dir / "local" / "com.quillmar.app" / "models" / model_folder_name).string()));
}

TEST(SherpaRecognizer, CheckProgramPassesOnlyAGoodModel) {
    auto good = run_process_posix(QUILLMAR_MODEL_CHECK_PROGRAM,
                                  {(test::test_model_root() / model_folder_name).string()});
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->exit_code, 0);
    EXPECT_EQ(good->stdout_bytes, model_check_passed_line);

    test::TempDir dir;
    fs::path model = test::copy_test_model(dir.path());
    write_text(model / "tokens.txt", "<blk> 0\n");
    auto bad = run_process_posix(QUILLMAR_MODEL_CHECK_PROGRAM, {model.string()});
    ASSERT_TRUE(bad.ok()) << bad.error();
    EXPECT_NE(bad->exit_code, 0);
    EXPECT_EQ(bad->stdout_bytes, "");
    EXPECT_NE(bad->stderr_bytes.find("<blk>"), std::string::npos) << bad->stderr_bytes;

    EXPECT_EQ(run_process_posix(QUILLMAR_MODEL_CHECK_PROGRAM, {})->exit_code, 2);
}

}  // namespace
}  // namespace quillmar
