/*
 * Tests the search for the model folder, the loading of a recognizer into its slot and the
 * conversion of a decoder's answer into text. The search tests lay out folders below the test
 * platform's directory and steer find_model_dir through the fake system's environment, drives and
 * local folder. The loading tests then check which folder reached the fake loader and how often,
 * and look into the slot through its lock.
 */
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "voice/recognizer.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::recognizer_result_json;
using test::TestPlatform;
using test::write_text;

// Fills a folder with one-byte files under the expected names, which is enough for the search
// because it goes by the presence of the files. Without tokens the folder is incomplete by exactly
// one file.
void make_model_dir(const fs::path& dir, bool with_tokens = true) {
    fs::create_directories(dir);
    for (const char* name : model_file_names) {
        // The conversion to std::string makes this compare the characters; two const char pointers
        // would be compared by address.
        if (!with_tokens && std::string(name) == "tokens.txt") continue;
        write_text(dir / name, "x");
    }
}

// The same path that default_model_dir answers while the fake system has a local folder.
fs::path managed_dir(TestPlatform& t) {
    return t.dir / "local" / "com.quillmar.app" / "models" / model_folder_name;
}

TEST(FindModelDir, CandidatesComeInSearchOrder) {
    TestPlatform t;
    fs::path home = t.dir / "home";
    t.system.environment = {{"QUILLMAR_MODELS", (t.dir / "q").string()},
                            {"MOORCREST_MODELS", (t.dir / "m").string()},
                            {"USERPROFILE", home.string()}};
    t.system.drives = {t.dir / "drive-c", t.dir / "drive-d"};
    // These are the parent folders; the model folder's name is appended to each below. Two
    // variables, the managed folder, four places under the home and three on each of two drives
    // make 13 candidates.
    std::vector<fs::path> order = {
        t.dir / "q",
        t.dir / "m",
        t.dir / "local" / "com.quillmar.app" / "models",
        home / ".cache" / "sherpa-onnx",
        home / "sherpa-onnx",
        home / "models",
        home / "AI" / "models",
        t.dir / "drive-c" / "AI" / "models",
        t.dir / "drive-c" / "models",
        t.dir / "drive-c" / "sherpa-onnx",
        t.dir / "drive-d" / "AI" / "models",
        t.dir / "drive-d" / "models",
        t.dir / "drive-d" / "sherpa-onnx",
    };
    EXPECT_EQ(find_model_dir(t.the_app()), std::nullopt);
    // Filling the candidates from the last to the first: each new one wins.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // Folders from earlier rounds stay in place, so each round sets a candidate against all
        // those after it. First only drive-d/sherpa-onnx exists and is found, then drive-d/models
        // beats it, and at the end "q" beats the other twelve. Filling from the front would keep
        // answering "q" and prove nothing about the rest.
        make_model_dir(*it / model_folder_name);
        EXPECT_EQ(find_model_dir(t.the_app()), *it / model_folder_name);
    }
}

TEST(FindModelDir, EmptyVariableIsSkipped) {
    TestPlatform t;
    make_model_dir(managed_dir(t));
    make_model_dir(t.dir / "m" / model_folder_name);
    t.system.environment = {{"QUILLMAR_MODELS", ""}};
    // The model under "m" exists as well, but no variable points to it yet, so the managed folder
    // is the first match.
    EXPECT_EQ(find_model_dir(t.the_app()), managed_dir(t));
    // An empty first variable does not end the search: the second one is still read and comes
    // before the managed folder.
    t.system.environment = {{"QUILLMAR_MODELS", ""}, {"MOORCREST_MODELS", (t.dir / "m").string()}};
    EXPECT_EQ(find_model_dir(t.the_app()), t.dir / "m" / model_folder_name);
}

TEST(FindModelDir, IncompleteFoldersArePassedOver) {
    TestPlatform t;
    // Without a local folder the managed candidate is out of play, which leaves the variable and
    // the home folders.
    t.system.local.reset();
    fs::path home = t.dir / "home";
    t.system.environment = {{"QUILLMAR_MODELS", (t.dir / "q").string()},
                            {"USERPROFILE", home.string()}};
    make_model_dir(t.dir / "q" / model_folder_name, /*with_tokens=*/false);
    // A folder in place of a file does not count either.
    fs::path cache = home / ".cache" / "sherpa-onnx" / model_folder_name;
    make_model_dir(cache, false);
    // The name tokens.txt now exists, but as a directory, so a bare existence test would wrongly
    // accept this folder.
    fs::create_directories(cache / "tokens.txt");
    EXPECT_EQ(find_model_dir(t.the_app()), std::nullopt);

    // This candidate comes after both incomplete ones, so finding it shows that the search goes on
    // past them.
    make_model_dir(home / "models" / model_folder_name);
    EXPECT_EQ(find_model_dir(t.the_app()), home / "models" / model_folder_name);
}

TEST(FindModelDir, ManagedFolderFallsBackToTheWorkingFolder) {
    TestPlatform t;
    EXPECT_EQ(default_model_dir(t.the_app()), managed_dir(t));
    t.system.local.reset();
    // The fallback is a relative path, so what it refers to depends on the working folder of the
    // process.
    EXPECT_EQ(default_model_dir(t.the_app()), fs::path(".") / "models" / model_folder_name);
}

TEST(EnsureRecognizer, NoModelAnywhereNamesTheManagedFolder) {
    TestPlatform t;
    auto result = ensure_recognizer(t.the_app(), *t.the_app().state.voice->recognizer);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ui_message_with_param(UiMessage("error.modelNotFound"), "path",
                                                    managed_dir(t).string()));
    EXPECT_EQ(t.recognizers.loads(), 0);
}

TEST(EnsureRecognizer, ExistingManagedFolderIsLoadedEvenWhenIncomplete) {
    TestPlatform t;
    // Only the folder is made, without any model file: find_model_dir would pass it over, yet
    // ensure_recognizer still tries to load it.
    fs::create_directories(managed_dir(t));
    auto& slot = *t.the_app().state.voice->recognizer;
    auto result = ensure_recognizer(t.the_app(), slot);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), UiMessage("error.modelLoadFailed"));
    EXPECT_EQ(t.recognizers.loaded_dirs(), std::vector<fs::path>{managed_dir(t)});
    // The handle from lock() is a temporary that ends with this statement.
    EXPECT_EQ(*slot.lock(), nullptr);
}

TEST(EnsureRecognizer, LoadsOnceAndThenAnswersAtOnce) {
    TestPlatform t;
    fs::path root = t.dir / "q";
    make_model_dir(root / model_folder_name);
    t.system.environment = {{"QUILLMAR_MODELS", root.string()}};
    t.recognizers.script = [](std::span<const float>) { return recognizer_result_json("hi"); };

    auto& slot = *t.the_app().state.voice->recognizer;
    ASSERT_TRUE(ensure_recognizer(t.the_app(), slot).ok());
    EXPECT_EQ(t.recognizers.loaded_dirs(), std::vector<fs::path>{root / model_folder_name});
    // Only the address is kept for the comparison at the end; the slot stays the owner.
    Recognizer* loaded = slot.lock()->get();

    // The disk is not looked at again.
    fs::remove_all(root);
    ASSERT_TRUE(ensure_recognizer(t.the_app(), slot).ok());
    // Still one load after two calls, and the second succeeded with the folder gone: a filled slot
    // is answered without a new search.
    EXPECT_EQ(t.recognizers.loads(), 1);
    EXPECT_EQ(slot.lock()->get(), loaded);
}

TEST(PreloadRecognizer, FailureOnlyReachesTheLog) {
    TestPlatform t;
    t.use_log_file();
    preload_recognizer(t.the_app(), t.the_app().state.voice);
    // Matching up to the newline shows that nothing, such as the path parameter, follows the error
    // key in the log.
    EXPECT_NE(t.log_text().find("model preload failed: error.modelNotFound\n"), std::string::npos)
        << t.log_text();
    // A failed preload sends no event to the pages.
    EXPECT_TRUE(t.framework.events().empty());
}

TEST(DecodeSamples, ReadsTheResultRecord) {
    // An empty optional stands for a recognizer that gives no result at all, as opposed to one
    // that answers an empty string. Both end as the empty text.
    struct Case {
        std::optional<std::string> json;
        const char* text;
    } cases[] = {
        {R"({"text": " hello world ", "tokens": [" hello", " world"], "timestamps": [0.0, 0.32],
             "durations": [0, 0], "lang_probs": [], "words": []})",
         "hello world"},
        {R"({"text": "\u3000x\u00a0\n", "tokens": []})", "x"},
        // Invalid UTF-8 is replaced, not refused.
        {"{\"text\": \"caf\xc3\xa9 \xff!\", \"tokens\": []}", "caf\xc3\xa9 \xef\xbf\xbd!"},
        {R"({"text": "no tokens", "timestamps": []})", ""},
        {R"({"tokens": []})", ""},
        {R"({"text": 5, "tokens": []})", ""},
        {R"({"text": "x", "tokens": [1]})", ""},
        {R"({"text": "x", "tokens": [], "timestamps": ["0"]})", ""},
        {R"({"text": "x", "tokens": []} trailing)", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    std::vector<float> samples(1234, 0.5f);
    for (const auto& c : cases) {
        // Declared inside the loop so that each case counts its own calls.
        std::vector<std::size_t> lengths;
        test::FakeRecognizer recognizer([&](std::span<const float> s) {
            lengths.push_back(s.size());
            return c.json;
        });
        EXPECT_EQ(decode_samples(recognizer, samples), c.text) << c.json.value_or("(none)");
        // One call with all 1234 samples: the input is neither split nor retried, even when the
        // answer is unusable.
        EXPECT_EQ(lengths, std::vector<std::size_t>{1234});
    }
}

}  // namespace
}  // namespace quillmar
