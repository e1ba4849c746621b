/*
 * Turns 16 kHz float samples into the recogniser's JSON text through the sherpa-onnx C interface.
 * A load builds the model file paths, points a configuration at them and wraps the library's
 * handle in an object that frees it. The loader reaches that step only after a child process has
 * tried the same folder, so a good model is loaded once there and once here. The check function
 * takes the same load path and adds one decode.
 */
#include "voice/sherpa_recognizer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/io.h"
#include "util/platform_names.h"
#include "voice/recognizer.h"

namespace quillmar {

namespace {

constexpr std::int32_t sample_rate = 16000;

// Frees the stream and the result on every path.
struct StreamGuard {
    const SherpaOnnxOfflineStream* stream;
    ~StreamGuard() {
        if (stream) SherpaOnnxDestroyOfflineStream(stream);
    }
};

// The check program's verdict, with either line end: a check program that
// writes through a text-mode stream (Windows) ends it with "\r\n".
bool is_passed_verdict(std::string_view output) {
    // After the verdict text exactly one line end must remain: "model check passed\r\n" passes,
    // while a missing newline or further output after it is refused.
    std::string_view line = model_check_passed_line;
    line.remove_suffix(1);  // its "\n"
    if (!output.starts_with(line)) return false;
    output.remove_prefix(line.size());
    return output == "\n" || output == "\r\n";
}

}  // namespace

// The order of model_file_names is fixed by this list: encoder, decoder, joiner, tokens.
SherpaModelFiles::SherpaModelFiles(const fs::path& model_dir)
    : encoder(path_text(model_dir / model_file_names[0])),
      decoder(path_text(model_dir / model_file_names[1])),
      joiner(path_text(model_dir / model_file_names[2])),
      tokens(path_text(model_dir / model_file_names[3])) {}

SherpaOnnxOfflineRecognizerConfig sherpa_recognizer_config(const SherpaModelFiles& files) {
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = sample_rate;
    config.feat_config.feature_dim = 80;
    // These are borrowed pointers into the strings of `files`, so passing a temporary would leave
    // the returned configuration dangling.
    config.model_config.transducer.encoder = files.encoder.c_str();
    config.model_config.transducer.decoder = files.decoder.c_str();
    config.model_config.transducer.joiner = files.joiner.c_str();
    config.model_config.tokens = files.tokens.c_str();
    config.model_config.num_threads = 4;
    config.model_config.debug = 0;
    config.model_config.model_type = "nemo_transducer";
    return config;
}

SherpaRecognizer::~SherpaRecognizer() {
    SherpaOnnxDestroyOfflineRecognizer(handle_);
}

std::optional<std::string> SherpaRecognizer::recognize_json(std::span<const float> samples) {
    StreamGuard guard{SherpaOnnxCreateOfflineStream(handle_)};
    if (!guard.stream) return std::nullopt;
    SherpaOnnxAcceptWaveformOffline(guard.stream, sample_rate, samples.data(),
                                    static_cast<std::int32_t>(samples.size()));
    SherpaOnnxDecodeOfflineStream(handle_, guard.stream);
    const char* json = SherpaOnnxGetOfflineStreamResultAsJson(guard.stream);
    if (!json) return std::nullopt;
    // The text belongs to the library, so it is copied before the next call frees it; the guard
    // then destroys the stream on return.
    std::string copy(json);
    SherpaOnnxDestroyOfflineStreamResultJson(json);
    return copy;
}

std::unique_ptr<SherpaRecognizer> load_sherpa_recognizer(const fs::path& model_dir) {
    SherpaModelFiles files(model_dir);
    auto config = sherpa_recognizer_config(files);
    const SherpaOnnxOfflineRecognizer* handle = SherpaOnnxCreateOfflineRecognizer(&config);
    if (!handle) return nullptr;
    return std::make_unique<SherpaRecognizer>(handle);
}

bool check_model_dir(const fs::path& model_dir) {
    auto recognizer = load_sherpa_recognizer(model_dir);
    if (!recognizer) return false;
    // One second is sample_rate samples, here 16000 zeros; the content of the answer is not looked
    // at, only that there is one.
    std::vector<float> silence(sample_rate, 0.0f);
    return recognizer->recognize_json(silence).has_value();
}

Result<fs::path> model_check_program(System& system) {
    auto exe = system.current_exe();
    if (!exe) return fail(exe.error());
    return exe->parent_path() / (std::string("quillmar-model-check") + program_file_suffix);
}

std::unique_ptr<Recognizer> SherpaRecognizerLoader::load(const fs::path& model_dir) {
    auto checked = system_.run_process(check_program_, {path_text(model_dir)});
    if (!checked) return nullptr;
    // The library's own complaint would have gone to our error stream.
    if (!checked->stderr_bytes.empty()) {
        std::fwrite(checked->stderr_bytes.data(), 1, checked->stderr_bytes.size(), stderr);
    }
    // Both signs are needed: an exit code of 0 without the printed verdict still refuses the
    // folder.
    if (checked->exit_code != 0 || !is_passed_verdict(checked->stdout_bytes)) return nullptr;
    return load_sherpa_recognizer(model_dir);
}

}  // namespace quillmar
