// The model check and the recogniser loader as the program runs them on
// Windows: the real check program in a child process, then the model in this
// one, on the generated test model.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "hosts/windows/windows_system.h"
#include "util/io.h"
#include "voice/recognizer.h"
#include "voice/sherpa_recognizer.h"

namespace quillmar {
namespace {

// Written beside the test program when the tests are built
// (scripts/make_test_model.py); read-only here.
fs::path test_model_dir() {
    WindowsSystem system;
    return system.current_exe()->parent_path() / "fixtures" / "test-model" / model_folder_name;
}

// A fresh copy of the test model under `parent`, free to damage.
fs::path copy_test_model(const fs::path& parent) {
    fs::path copy = parent / model_folder_name;
    fs::create_directories(copy);
    fs::copy(test_model_dir(), copy,
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    return copy;
}

struct Scratch {
    WindowsSystem system;
    fs::path dir = system.temp_dir() /
                   path_from_utf8("quillmar-model-check-" + std::to_string(GetCurrentProcessId()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// One second of sound: the test model says "hello world" to anything that long.
std::vector<float> one_second() {
    return std::vector<float>(16000, 0.25f);
}

TEST(WindowsModelCheck, TheCheckProgramPrintsItsVerdictByteForByte) {
    WindowsSystem system;
    auto program = model_check_program(system);
    ASSERT_TRUE(program) << program.error();
    auto ran = system.run_process(*program, {path_text(test_model_dir())});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
    EXPECT_EQ(ran->stdout_bytes, model_check_passed_line);
}

TEST(WindowsModelCheck, TheLoaderLoadsAModelAndItDecodes) {
    Scratch scratch;
    auto program = model_check_program(scratch.system);
    ASSERT_TRUE(program) << program.error();
    struct Case {
        const char* what;
        fs::path model_dir;
    } cases[] = {
        {"the generated model", test_model_dir()},
        // As under a user profile whose name is not in the ANSI code page.
        {"a folder with a non-ASCII name",
         copy_test_model(scratch.dir / path_from_utf8("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SherpaRecognizerLoader loader(scratch.system, *program);
        auto recognizer = loader.load(c.model_dir);
        ASSERT_NE(recognizer, nullptr);
        EXPECT_EQ(decode_samples(*recognizer, one_second()), "hello world");
    }
}

TEST(WindowsModelCheck, ADamagedModelIsRefusedAndTheProcessGoesOn) {
    Scratch scratch;
    auto program = model_check_program(scratch.system);
    ASSERT_TRUE(program) << program.error();
    fs::path model = copy_test_model(scratch.dir);
    // The library ends the process on this file: here it ends only the check.
    ASSERT_TRUE(write_file(model / "tokens.txt", "<blk> 0\n"));

    auto ran = scratch.system.run_process(*program, {path_text(model)});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(ran->exit_code, 0);
    EXPECT_EQ(ran->stdout_bytes, "");

    SherpaRecognizerLoader loader(scratch.system, *program);
    EXPECT_EQ(loader.load(model), nullptr);
    EXPECT_NE(loader.load(test_model_dir()), nullptr);
}

}  // namespace
}  // namespace quillmar
