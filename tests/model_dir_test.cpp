/*
 * Checks where the voice model is looked for and which folder is accepted. Each test sets up a
 * fake platform with its variables, local folder and drives, lays out real files under the
 * platform's own folder, and then asks the search functions through the app. The search first
 * turns those settings into an ordered list of roots; under each root it tries the folder with the
 * model's name, and the first complete one wins.
 */
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "voice/model_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::TestPlatform;
using test::write_text;

// The files hold a single "x", which is enough because completeness depends on the files being
// there and not on their content. Without tokens the folder lacks one required file.
void make_model_dir(const fs::path& dir, bool with_tokens = true) {
    fs::create_directories(dir);
    for (const char* name : model_files) {
        if (!with_tokens && std::string(name) == model_tokens_file) continue;
        write_text(dir / name, "x");
    }
}

TEST(ModelDir, CandidatesComeInSearchOrder) {
    TestPlatform t;
    fs::path home = t.dir / "home";
    t.system.environment = {{"QUILLMAR_MODELS", (t.dir / "q").string()},
                            {"MOORCREST_MODELS", (t.dir / "m").string()},
                            {"USERPROFILE", home.string()}};
    // The drives are plain folder names below the test's folder, so that drive roots can be tested
    // on any system.
    t.system.drives = {t.dir / "C:", t.dir / "D:"};
    fs::path managed = t.dir / "local" / "com.quillmar.app" / "models";
    std::vector<fs::path> expected = {
        t.dir / "q",
        t.dir / "m",
        managed,
        home / ".cache" / "sherpa-onnx",
        home / "sherpa-onnx",
        home / "models",
        home / "AI" / "models",
        t.dir / "C:" / "AI" / "models",
        t.dir / "C:" / "models",
        t.dir / "C:" / "sherpa-onnx",
        t.dir / "D:" / "AI" / "models",
        t.dir / "D:" / "models",
        t.dir / "D:" / "sherpa-onnx",
    };
    // Compares order as well as content: two variables, the managed folder, four folders in the
    // home and three on each of two drives make 13 roots. The test creates none of them, so a root
    // is listed whether or not it exists.
    EXPECT_EQ(model_search_roots(t.the_app()), expected);
}

TEST(ModelDir, UnsetAndEmptyVariablesAddNoCandidates) {
    TestPlatform t;
    // Without a local folder there is no managed root either, so only the variables could add one.
    t.system.local.reset();
    t.system.environment = {{"QUILLMAR_MODELS", ""}};
    EXPECT_TRUE(model_search_roots(t.the_app()).empty());

    t.system.environment = {{"QUILLMAR_MODELS", ""}, {"MOORCREST_MODELS", (t.dir / "m").string()}};
    EXPECT_EQ(model_search_roots(t.the_app()), std::vector<fs::path>{t.dir / "m"});
}

TEST(ModelDir, VariableWinsOverTheManagedFolder) {
    TestPlatform t;
    fs::path managed = t.dir / "local" / "com.quillmar.app" / "models" / model_dir_name;
    make_model_dir(managed);
    make_model_dir(t.dir / "q" / model_dir_name);

    EXPECT_EQ(find_model_dir(t.the_app()), managed);
    t.system.environment = {{"QUILLMAR_MODELS", (t.dir / "q").string()}};
    // The variable names a root, not the model folder itself: the model's name is added to it. The
    // same platform gave the managed folder just before, so the environment is read anew on each
    // search.
    EXPECT_EQ(find_model_dir(t.the_app()), t.dir / "q" / model_dir_name);
    t.system.environment = {{"QUILLMAR_MODELS", ""}};
    EXPECT_EQ(find_model_dir(t.the_app()), managed);
}

TEST(ModelDir, IncompleteFoldersArePassedOver) {
    TestPlatform t;
    t.system.local.reset();
    fs::path home = t.dir / "home";
    t.system.environment = {{"QUILLMAR_MODELS", (t.dir / "q").string()},
                            {"USERPROFILE", home.string()}};
    // The first root in the order holds an incomplete model; the search must go on instead of
    // stopping there.
    make_model_dir(t.dir / "q" / model_dir_name, /*with_tokens=*/false);
    // A folder in place of a file does not count either.
    make_model_dir(home / ".cache" / "sherpa-onnx" / model_dir_name, false);
    // The name now exists, but as a folder, so a check for mere existence would wrongly accept it.
    fs::create_directories(home / ".cache" / "sherpa-onnx" / model_dir_name / model_tokens_file);
    EXPECT_EQ(find_model_dir(t.the_app()), std::nullopt);

    // This root comes after both incomplete ones, so finding it shows that each was passed over.
    make_model_dir(home / "models" / model_dir_name);
    EXPECT_EQ(find_model_dir(t.the_app()), home / "models" / model_dir_name);
}

TEST(ModelDir, LinkedFilesCount) {
    TestPlatform t;
    fs::path dir = t.dir / "q" / model_dir_name;
    make_model_dir(dir, false);
    write_text(t.dir / "tokens-elsewhere.txt", "x");
    fs::create_symlink(t.dir / "tokens-elsewhere.txt", dir / model_tokens_file);
    EXPECT_TRUE(model_dir_complete(dir));
    // The link stays in the model folder but now leads nowhere, so the check has to follow it to
    // its target.
    fs::remove(t.dir / "tokens-elsewhere.txt");
    EXPECT_FALSE(model_dir_complete(dir));
}

TEST(ModelDir, ManagedFolderFallsBackToTheWorkingFolder) {
    TestPlatform t;
    // No model was created: this is the place where one belongs, not the result of a search.
    EXPECT_EQ(default_model_dir(t.the_app()),
              t.dir / "local" / "com.quillmar.app" / "models" / model_dir_name);
    t.system.local.reset();
    // Paths compare element by element without being normalized, so the leading "." is part of the
    // expected answer.
    EXPECT_EQ(default_model_dir(t.the_app()), fs::path(".") / "models" / model_dir_name);
}

}  // namespace
}  // namespace quillmar
