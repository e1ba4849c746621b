// Start with Windows through the real process runner and a stand-in
// "schtasks" on PATH that answers as each case tells it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/posix/process.h"
#include "commands/autostart.h"
#include "support/fake_platform.h"

namespace quillmar {
namespace {

class StandInSchtasks : public testing::Test {
protected:
    void SetUp() override {
        bin = platform.dir / "bin-stand-in";
        test::write_text(bin / "schtasks",
                         "#!/bin/sh\n"
                         "here=$(dirname \"$0\")\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/args\"\n"
                         ". \"$here/case\"\n");
        ::chmod((bin / "schtasks").c_str(), 0755);
        const char* old = std::getenv("PATH");
        old_path = old ? old : "";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        platform.system.process_runner = run_process_posix;
        platform.use_log_file();
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    // The shell commands the stand-in runs for this case.
    void answer(const std::string& script) { test::write_text(bin / "case", script + "\n"); }
    std::vector<std::string> last_arguments() {
        std::vector<std::string> args;
        std::string text = test::read_text(bin / "args");
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            args.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return args;
    }
    App& app() { return platform.the_app(); }
    std::string code_of(const Result<void, UiMessage>& result) { return result ? "ok" : result.error().code; }

    test::TestPlatform platform;
    std::filesystem::path bin;
    std::string old_path;
};

TEST_F(StandInSchtasks, RemovingTreatsAMissingTaskAsRemoved) {
    struct Case {
        const char* script;
        const char* code;
        const char* detail;
    } cases[] = {
        {"printf 'SUCCESS: The scheduled task \"Quillmar\" was successfully deleted.\\r\\n'; exit 0", "ok", ""},
        {"printf 'ERROR: The specified task name \"Quillmar\" does not exist in the system.\\r\\n' >&2; exit 1",
         "ok", ""},
        {"printf 'ERRO: A TAREFA ESPECIFICADA N\\303\\203O EXISTE NO SISTEMA.\\r\\n' >&2; exit 1", "ok", ""},
        {"printf 'ERROR: THE SYSTEM CANNOT FIND THE FILE SPECIFIED.\\r\\n'; exit 1", "ok", ""},
        {"printf 'ERROR: Access is denied.\\r\\n' >&2; exit 1", "error.raw", "ERROR: Access is denied."},
        {"printf '\\r\\n   \\r\\n\\n\\t\\n' >&2; exit 1", "error.autostartFailedSilently", ""},
        {"printf 'ERROR: first line\\r\\n' ; printf '   second line  \\r\\n\\r\\n' >&2; exit 2", "error.raw",
         "ERROR: first line second line"},
    };
    for (const auto& c : cases) {
        answer(c.script);
        auto removed = set_autostart(app(), false, true);
        EXPECT_EQ(code_of(removed), c.code) << c.script;
        if (!removed) {
            std::string detail = removed.error().params.count("detail") ? removed.error().params.at("detail") : "";
            EXPECT_EQ(detail, c.detail) << c.script;
            EXPECT_EQ(removed.error().params.size(), *c.detail ? 1u : 0u) << c.script;
        }
        EXPECT_EQ(last_arguments(), (std::vector<std::string>{"/Delete", "/TN", "Quillmar", "/F"}));
    }
}

TEST_F(StandInSchtasks, CreatingRunsTheOwnExecutableAtLogOn) {
    std::string quoted = "\"" + (platform.dir / "bin" / "quillmar").string() + "\"";
    answer("printf 'SUCCESS: The scheduled task \"Quillmar\" has successfully been created.\\r\\n'; exit 0");
    EXPECT_EQ(code_of(set_autostart(app(), true, false)), "ok");
    EXPECT_EQ(last_arguments(), (std::vector<std::string>{"/Create", "/TN", "Quillmar", "/TR", quoted, "/SC",
                                                          "ONLOGON", "/F"}));
    EXPECT_EQ(code_of(set_autostart(app(), true, true)), "ok");
    EXPECT_EQ(last_arguments(), (std::vector<std::string>{"/Create", "/TN", "Quillmar", "/TR", quoted, "/SC",
                                                          "ONLOGON", "/F", "/RL", "HIGHEST"}));
}

TEST_F(StandInSchtasks, CreatingWithoutRightsAsksForAdministrator) {
    struct Case {
        const char* script;
        const char* code;
    } cases[] = {
        {"printf 'ERROR: Access is DENIED.\\r\\n' >&2; exit 1", "error.autostartNeedsAdmin"},
        {"printf 'ERRO: Acesso negado.\\r\\n'; exit 1", "error.autostartNeedsAdmin"},
        {"printf 'ERROR: Incorrect syntax.\\r\\n' >&2; exit 1", "error.raw"},
        {"exit 1", "error.autostartFailedSilently"},
    };
    for (const auto& c : cases) {
        answer(c.script);
        EXPECT_EQ(code_of(set_autostart(app(), true, true)), c.code) << c.script;
    }
}

TEST_F(StandInSchtasks, StatusReadsTheTaskBack) {
    struct Case {
        const char* script;
        AutostartStatus status;
        const char* log;  // expected log line, or "" for none
    } cases[] = {
        {"printf '<Principal><RunLevel>HighestAvailable</RunLevel></Principal>\\r\\n'; exit 0", {true, true, false}, ""},
        {"printf '<Principal><RunLevel>LeastPrivilege</RunLevel></Principal>\\r\\n'; exit 0", {true, false, false}, ""},
        {"printf 'highestavailable\\r\\n'; exit 0", {true, false, false}, ""},
        {"printf 'ERROR: The system cannot find the file specified.\\r\\n' >&2; exit 1", {false, false, false}, ""},
        {"printf '\\n  ERROR: Something else.\\r\\n\\n' >&2; exit 1", {false, false, true},
         "start-with-Windows query failed: ERROR: Something else.\n"},
    };
    for (const auto& c : cases) {
        std::string before = platform.log_text();
        answer(c.script);
        EXPECT_EQ(autostart_status(app()), c.status) << c.script;
        EXPECT_EQ(last_arguments(), (std::vector<std::string>{"/Query", "/TN", "Quillmar", "/XML"}));
        std::string added = platform.log_text().substr(before.size());
        if (*c.log) {
            ASSERT_GT(added.size(), 24u) << c.script;
            EXPECT_EQ(added.substr(24), c.log);
        } else {
            EXPECT_EQ(added, "") << c.script;
        }
    }
    EXPECT_EQ(autostart_status_json({true, false, false}), "{\"enabled\":true,\"admin\":false,\"unknown\":false}");
}

TEST_F(StandInSchtasks, LargeOutputOnBothPipesIsReadWhileTheToolRuns) {
    // 256 KiB on the error pipe before anything on the output pipe: a reader
    // that drained the output first would wait forever.
    answer("head -c 262144 /dev/zero | tr '\\0' e >&2; head -c 131072 /dev/zero | tr '\\0' o; exit 3");
    auto run = run_schtasks(app(), {"/Query"});
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->success);
    ASSERT_EQ(run->output.size(), 131072u + 262144u);
    EXPECT_EQ(run->output.front(), 'o');
    EXPECT_EQ(run->output.back(), 'e');
}

TEST_F(StandInSchtasks, OutputIsDecodedLossilyOutputFirst) {
    answer("printf 'out \\377' ; printf 'err \\303' >&2; exit 0");
    auto run = run_schtasks(app(), {"/Query"});
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->success);
    EXPECT_EQ(run->output, "out \xef\xbf\xbd" "err \xef\xbf\xbd");
}

TEST_F(StandInSchtasks, AMissingToolIsACallFailureAndAnUnknownStatus) {
    ::setenv("PATH", (platform.dir / "empty").string().c_str(), 1);
    auto removed = set_autostart(app(), false, false);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, "error.autostartCallFailed");
    EXPECT_EQ(removed.error().params.at("detail"), "No such file or directory (os error 2)");
    EXPECT_EQ(code_of(set_autostart(app(), true, false)), "error.autostartCallFailed");
    EXPECT_EQ(autostart_status(app()), (AutostartStatus{false, false, true}));
    EXPECT_NE(platform.log_text().find("could not query the start-with-Windows task: schtasks would not run\n"),
              std::string::npos);
}

TEST(ProcessRunner, ReportsExitCodesSignalsAndAnEmptyInput) {
    auto ran = run_process_posix("sh", {"-c", "cat; echo done; exit 7"});
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 7);
    EXPECT_EQ(ran->stdout_bytes, "done\n");
    auto killed = run_process_posix("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed.ok());
    EXPECT_FALSE(killed->exit_code.has_value());
    auto missing = run_process_posix("/nonexistent/tool", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmar
