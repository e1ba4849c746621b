/*
 * Tests how a recognizer slot gets filled from a model folder and how the JSON record of a decoder
 * becomes plain text. The loading tests run ensure_recognizer and preload_recognizer against a
 * TestPlatform whose fake loader records which folders it was asked to load. The text tests feed
 * good and malformed records to recognized_text and decode_samples, where an unusable record gives
 * the empty text instead of an error.
 */
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "voice/model_dir.h"
#include "voice/recognition.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::recognizer_result_json;
using test::TestPlatform;
using test::write_text;

fs::path managed_dir(TestPlatform& t) {
    return t.dir / "local" / "com.quillmar.app" / "models" / model_dir_name;
}

TEST(EnsureRecognizer, NoModelAnywhereNamesTheManagedFolder) {
    TestPlatform t;
    auto result = ensure_recognizer(t.the_app(), *t.the_app().state.voice->recognizer);
    ASSERT_FALSE(result.ok());
    // The error carries the managed folder's path although that folder does not exist, so the
    // message can name a place for the model.
    EXPECT_EQ(result.error(), ui_message_with_param(UiMessage("error.modelNotFound"), "path",
                                                    managed_dir(t).string()));
    EXPECT_EQ(t.recognizers.loads(), 0);
}

TEST(EnsureRecognizer, ExistingManagedFolderIsLoadedEvenWhenIncomplete) {
    TestPlatform t;
    // The folder stays empty. Its mere existence turns the outcome from error.modelNotFound into
    // an attempted load that fails.
    fs::create_directories(managed_dir(t));
    auto& slot = *t.the_app().state.voice->recognizer;
    auto result = ensure_recognizer(t.the_app(), slot);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), UiMessage("error.modelLoadFailed"));
    EXPECT_EQ(t.recognizers.loaded_dirs(), std::vector<fs::path>{managed_dir(t)});
    // A failed load leaves the slot null.
    EXPECT_EQ(slot.value, nullptr);
}

TEST(EnsureRecognizer, LoadsOnceAndThenAnswersAtOnce) {
    TestPlatform t;
    fs::path root = t.dir / "q";
    fs::create_directories(root / model_dir_name);
    for (const char* name : model_files) write_text(root / model_dir_name / name, "x");
    t.system.environment = {{"QUILLMAR_MODELS", root.string()}};
    t.recognizers.script = [](std::span<const float>) { return recognizer_result_json("hi"); };

    auto& slot = *t.the_app().state.voice->recognizer;
    ASSERT_TRUE(ensure_recognizer(t.the_app(), slot).ok());
    EXPECT_EQ(t.recognizers.loaded_dirs(), std::vector<fs::path>{root / model_dir_name});
    // A plain pointer for comparing addresses; the slot keeps the ownership.
    Recognizer* loaded = slot.value.get();

    // The disk is not looked at again.
    fs::remove_all(root);
    ASSERT_TRUE(ensure_recognizer(t.the_app(), slot).ok());
    EXPECT_EQ(t.recognizers.loads(), 1);
    EXPECT_EQ(slot.value.get(), loaded);
}

TEST(PreloadRecognizer, FailureOnlyReachesTheLog) {
    TestPlatform t;
    t.use_log_file();
    preload_recognizer(t.the_app(), *t.the_app().state.voice);
    // The newline in the searched text pins the end of the log line: the key is logged without the
    // path parameter that the error also carries.
    EXPECT_NE(t.log_text().find("model preload failed: error.modelNotFound\n"), std::string::npos)
        << t.log_text();
    EXPECT_TRUE(t.framework.events().empty());
}

TEST(RecognizedText, ReadsTheResultRecord) {
    // A record counts only as a whole: a missing "tokens", a token that is no string, a timestamp
    // that is no number or text after the closing brace each give "", even when "text" itself is
    // fine. Trimming covers Unicode blanks too, so U+3000 and U+00A0 around "x" go away.
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"text": " hello world ", "tokens": [" hello", " world"], "timestamps": [0.0, 0.32],
             "durations": [0, 0], "lang_probs": [], "words": []})",
         "hello world"},
        {R"({"text": "\u3000x\u00a0\n", "tokens": []})", "x"},
        {R"({"text": "no tokens", "timestamps": []})", ""},
        {R"({"tokens": []})", ""},
        {R"({"text": 5, "tokens": []})", ""},
        {R"({"text": "x", "tokens": [1]})", ""},
        {R"({"text": "x", "tokens": [], "timestamps": ["0"]})", ""},
        {R"({"text": "x", "tokens": []} trailing)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(recognized_text(c.json), c.text) << c.json;
}

TEST(DecodeSamples, PassesTheSamplesAndCopiesTheResultLossily) {
    std::vector<std::size_t> lengths;
    std::optional<std::string> answer;
    // The lambda holds answer by reference, so assigning to it below changes what the next decode
    // returns.
    test::FakeRecognizer recognizer([&](std::span<const float> s) {
        lengths.push_back(s.size());
        return answer;
    });
    std::vector<float> samples(1234, 0.5f);

    answer = std::nullopt;
    EXPECT_EQ(decode_samples(recognizer, samples.data(), samples.size()), "");
    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD, while the valid
    // pair C3 A9 passes through unchanged.
    answer = "{\"text\": \"caf\xc3\xa9 \xff!\", \"tokens\": []}";
    EXPECT_EQ(decode_samples(recognizer, samples.data(), samples.size()),
              "caf\xc3\xa9 \xef\xbf\xbd!");
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1234, 1234}));
}

}  // namespace
}  // namespace quillmar
