/*
 * Runs the program's set-up step, and then the whole program, on the fake platform, and checks the
 * files, log order, windows, tray and exit code that result. SetUpStep calls app_setup directly
 * and waits in settle() for the threads it started; WholeApp runs run_app on a second thread and
 * drives it by posting to its event loop. Work on other threads is the common difficulty: tests
 * wait for visible signs of it before they look at results or let the platform go. Smaller tests
 * cover the task runner's pause and recover_session by themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "stores/history.h"
#include "stores/session_files.h"
#include "support/fake_platform.h"
#include "util/log.h"
#include "util/threads.h"
#include "util/time.h"
#include "wiring/run_app.h"
#include "wiring/setup.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The log's messages without their time stamps.
std::vector<std::string> log_messages(const fs::path& log) {
    // Text after the last line break is left out, so a half-written line is not returned.
    std::vector<std::string> messages;
    std::string text = test::read_text(log);
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        // 24 characters of stamp and blank are skipped: a line from 0 to a break at 33 gives
        // substr(24, 9). The subtraction is unsigned, so lines must have at least 24 characters.
        messages.push_back(text.substr(start + 24, end - start - 24));
        start = end + 1;
    }
    return messages;
}

// True when `wanted` appear in `messages` in this order (other lines between).
bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
    // `next` is the entry awaited now and moves on at a match, so a single pass is enough. Entries
    // that come in the wrong order leave it short of the end; an empty `wanted` is true.
    std::size_t next = 0;
    for (const auto& m : messages)
        if (next < wanted.size() && m == wanted[next]) ++next;
    return next == wanted.size();
}

// Compares whole messages; part of a line does not count.
bool contains(const std::vector<std::string>& messages, const std::string& wanted) {
    return std::find(messages.begin(), messages.end(), wanted) != messages.end();
}

// Holds the platform for one run of the set-up step. A test prepares files first, then calls
// run_setup() and settle(), and checks last.
class SetUpStep : public testing::Test {
protected:
    // Runs before the platform member is destroyed and releases the thread that waits for the
    // show-panel signal.
    void TearDown() override { platform.system.close_show_panel_signals(); }

    App& app() { return platform.the_app(); }
    // The local folder, not the roaming one the settings use. It is worked out at each call from
    // the platform's directory, so it names the same place even after a test resets `local`.
    fs::path data() { return platform.dir / "local" / app().context.identifier; }
    fs::path log() { return data() / "quillmar.log"; }

    // Starts threads on success and on failure alike, so settle() has to follow before the test
    // ends.
    Status run_setup(std::vector<std::string> arguments = {"quillmar"}) {
        Status status = app_setup(app(), arguments);
        return status;
    }
    // Waits for the threads the set-up step started, so that none outlives
    // the test's app (its tasks end with the app's task runner).
    void settle() {
        // ASSERT leaves only this function. A test goes on after a failed wait, although it is
        // then marked as failed.
        ASSERT_TRUE(test::wait_until([&] { return !platform.framework.events_named("shortcut").empty(); }));
        ASSERT_TRUE(test::wait_until([&] {
            // The map is filled by another thread, so each look at it needs the session's mutex.
            // Once the name is there, TearDown has a signal to close.
            std::lock_guard lock(platform.system.session->mutex);
            return platform.system.session->events.count(show_panel_event_name) > 0;
        }));
    }
    // Copies the value while the lock is held, so the caller can compare it without one.
    std::optional<std::string> recovered() {
        auto lock = app().paths.recovered_text.lock();
        return *lock;
    }

    test::TestPlatform platform;
};

TEST_F(SetUpStep, RecoversTheSessionAndSetsThePaths) {
    // Blanks and line breaks on both sides are trimmed, while those between the words stay. What
    // remains has 26 characters but 27 bytes, as é takes two; the log line counts characters.
    test::write_text(data() / "session-in-progress.txt", "\n  first chunk second chunk \u00e9 \n\n");
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_EQ(*app().paths.session_file.get(), data() / "session-in-progress.txt");
    EXPECT_EQ(*app().paths.history_file.get(), data() / "dictation-history.jsonl");
    // The interrupted file is gone, yet its path stays set, since the next recording writes to it
    // again.
    EXPECT_FALSE(fs::exists(data() / "session-in-progress.txt"));
    EXPECT_EQ(test::read_text(data() / "session-recovered.txt"), "first chunk second chunk \u00e9");
    EXPECT_EQ(recovered(), "first chunk second chunk \u00e9");
    EXPECT_TRUE(contains(log_messages(log()), "recovered 26 characters from an interrupted session"));
}

TEST_F(SetUpStep, ABlankSessionFileIsDeletedAndRecoversNothing) {
    // Nothing but white space is left after a clean trim, so there is nothing to recover. The file
    // goes, but the copy from an earlier recovery must not be overwritten with nothing.
    test::write_text(data() / "session-in-progress.txt", " \r\n\t\n");
    test::write_text(data() / "session-recovered.txt", "earlier");
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_FALSE(fs::exists(data() / "session-in-progress.txt"));
    EXPECT_EQ(test::read_text(data() / "session-recovered.txt"), "earlier");
    EXPECT_EQ(recovered(), std::nullopt);
}

TEST_F(SetUpStep, ASessionFileTornInsideACharacterRecoversAllButTheTornTail) {
    // A full disk cut the last write inside "é"; a stray byte elsewhere
    // costs only itself.
    test::write_text(data() / "session-in-progress.txt", "first chunk \xff second caf\xc3");
    ASSERT_TRUE(run_setup());
    settle();
    // The stray 0xff becomes U+FFFD, which is the three bytes EF BF BD. The lone 0xC3 at the end
    // starts a two-byte character that never came and is dropped without a mark.
    EXPECT_EQ(recovered(), "first chunk \xef\xbf\xbd second caf");
    EXPECT_EQ(test::read_text(data() / "session-recovered.txt"), "first chunk \xef\xbf\xbd second caf");
    EXPECT_FALSE(fs::exists(data() / "session-in-progress.txt"));
}

// One file is recovered per start. The older one is neither merged nor deleted while the current
// one exists.
TEST_F(SetUpStep, TheCurrentSessionFileWinsOverThePreRenameOne) {
    test::write_text(data() / "session-in-progress.txt", "current");
    test::write_text(data() / "sessao-em-andamento.txt", "old");
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_EQ(recovered(), "current");
    EXPECT_EQ(test::read_text(data() / "sessao-em-andamento.txt"), "old");
}

TEST_F(SetUpStep, ThePreRenameFileIsReadWhenTheCurrentOneIsMissing) {
    test::write_text(data() / "sessao-em-andamento.txt", "texto antigo\n");
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_EQ(recovered(), "texto antigo");
    EXPECT_FALSE(fs::exists(data() / "sessao-em-andamento.txt"));
    EXPECT_EQ(test::read_text(data() / "session-recovered.txt"), "texto antigo");
    // The line about the source comes before the count. "texto antigo" has 12 characters once its
    // line break is trimmed.
    EXPECT_TRUE(in_order(log_messages(log()),
                         {"session recovered from the pre-rename " + (data() / "sessao-em-andamento.txt").string() +
                              " \u2014 the next recording writes session-in-progress.txt",
                          "recovered 12 characters from an interrupted session"}));
}

TEST_F(SetUpStep, PrunesTheHistoryBeforeTheCommandsRun) {
    // One entry is an hour old and one eight days; the second is past the limit and goes.
    auto now = std::chrono::system_clock::now();
    std::string fresh = history_line(make_entry("fresh", now - std::chrono::hours(1)));
    test::write_text(data() / "dictation-history.jsonl",
                     history_line(make_entry("old", now - std::chrono::hours(24 * 8))) + "\n" + fresh);
    ASSERT_TRUE(run_setup());
    settle();
    // Equal byte for byte, so the kept line is not formatted anew and gains no line break at its
    // end.
    EXPECT_EQ(test::read_text(data() / "dictation-history.jsonl"), fresh);
}

TEST_F(SetUpStep, WithoutADataFolderTheLogGoesToTheTemporaryFolder) {
    // A missing local folder turns off recovery and history but does not fail the step: the tray
    // still appears.
    platform.system.local.reset();
    ASSERT_TRUE(run_setup());
    settle();
    auto messages = log_messages(platform.system.temp_dir() / "Quillmar" / "quillmar.log");
    EXPECT_TRUE(in_order(messages, {"===== Quillmar 0.1.21 started =====",
                                    "no data directory: session recovery is OFF (unknown path)"}));
    EXPECT_FALSE(app().paths.session_file.is_set());
    EXPECT_FALSE(app().paths.history_file.is_set());
    EXPECT_TRUE(platform.framework.tray().has_value());
}

TEST_F(SetUpStep, AFolderThatCannotBeCreatedLeavesNoLogFileAndTurnsRecoveryOff) {
    // A plain file in place of the folder makes creating anything below it fail. Unlike a missing
    // local folder, this does not send the log to the temporary folder.
    test::write_text(platform.dir / "local", "a file where the folder should be");
    // Capturing starts before the set-up and ends after settle(), so lines from the started
    // threads fall inside it too.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup());
    settle();
    std::string stream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log_path(), nullptr);  // no banner, lines go to the error stream only
    EXPECT_EQ(stream.find("===== Quillmar"), std::string::npos);
    EXPECT_NE(stream.find("[quillmar] could not create " + data().string() +
                          ": session recovery is OFF (Not a directory (os error 20))\n"),
              std::string::npos)
        << stream;
    EXPECT_FALSE(app().paths.session_file.is_set());
    EXPECT_TRUE(app().paths.history_file.is_set());  // set all the same; its writes then fail quietly
}

TEST_F(SetUpStep, TheTrayShowsTheShortcutAndAFailedTrayEndsTheStep) {
    ASSERT_TRUE(run_setup());
    settle();
    auto tray = platform.framework.tray();
    ASSERT_TRUE(tray.has_value());
    // The tooltip carries the shortcut's text, here the default one as no settings file exists.
    EXPECT_EQ(tray->tooltip, "Quillmar \u2014 Ctrl+Shift+D");
    ASSERT_EQ(tray->menu.size(), 2u);
    EXPECT_EQ(tray->menu[0].id, "settings");
    EXPECT_EQ(tray->menu[0].text, "Settings");
    EXPECT_EQ(tray->menu[1].id, "quit");
    EXPECT_EQ(tray->menu[1].text, "Quit");
    auto overlay = platform.framework.window("overlay");
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->page, "index.html?overlay=1");
    EXPECT_EQ(overlay->title, "Quillmar");
    EXPECT_EQ(overlay->width, 460);
    EXPECT_EQ(overlay->height, 170);

    // A second platform, because the first one has already been through its set-up.
    test::TestPlatform second;
    second.framework.tray_error = "no notification area";
    auto status = app_setup(second.the_app(), {"quillmar"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no notification area");
    // The threads were started before the tray failed, so they must be waited for here as well.
    // TearDown looks after the member platform alone, which is why the signals are closed by hand
    // at the end.
    ASSERT_TRUE(test::wait_until([&] { return !second.framework.events_named("shortcut").empty(); }));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(second.system.session->mutex);
        return second.system.session->events.count(show_panel_event_name) > 0;
    }));
    second.system.close_show_panel_signals();
}

TEST_F(SetUpStep, ADeclinedElevationCarriesOnUnelevated) {
    // Both values are set before the step runs: the process is not elevated, and the relaunch
    // gives a result that the step reports as error.elevateDeclined.
    platform.system.elevated = false;
    platform.system.relaunch_result = 5;
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_TRUE(in_order(log_messages(log()), {"===== Quillmar 0.1.21 started =====",
                                               "not elevated \u2014 restarting as administrator",
                                               "auto-elevation failed (error.elevateDeclined), continuing unelevated"}));
    // No exit was asked for; the program goes on in the same process with its tray.
    EXPECT_FALSE(platform.framework.exit_code().has_value());
    EXPECT_TRUE(platform.framework.tray().has_value());
}

TEST_F(SetUpStep, HostsWhoseInputNeedsNoRightsDoNotRelaunch) {
    // Being unelevated is not enough for a relaunch; the platform must also say that its input
    // needs the rights.
    platform.system.elevated = false;
    platform.system.needs_elevation = false;
    ASSERT_TRUE(run_setup());
    settle();
    EXPECT_TRUE(platform.system.relaunches().empty());
    EXPECT_FALSE(contains(log_messages(log()), "not elevated \u2014 restarting as administrator"));
}

TEST(TaskRunnerPause, EndsAtOnceWhenTheRunnerStops) {
    // Declared outside the block, so they outlive the runner whose task writes to them.
    std::atomic<bool> finished{false}, cut_short{false};
    {
        TaskRunner runner;
        runner.spawn([&] {
            // pause() returns true when the time has passed and false when the runner stops. The
            // task may not have started pausing when the block ends, so a stop that came earlier
            // must also give false.
            cut_short = !runner.pause(std::chrono::hours(6));
            finished = true;
        });
        EXPECT_TRUE(runner.pause(milliseconds(1)));  // not stopping: a plain short sleep
    }  // stopping the runner ends the six-hour pause (else this test would hang)
    // Can be checked at once, because the runner's destructor returns after its task has ended.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(cut_short);
}

TEST(RecoverSession, TrimsDeletesAndKeepsACopy) {
    test::TempDir dir;
    auto path = dir / "session-in-progress.txt";
    // The file's content differs from the text passed in: recover_session works on its argument
    // and uses the path to delete the file and to place the copy beside it.
    test::write_text(path, "x");
    std::optional<std::string> slot;
    recover_session(slot, path, "\u3000 text \u2003\n");  // Unicode spaces trimmed too
    EXPECT_EQ(slot, "text");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::read_text(dir / "session-recovered.txt"), "text");
    std::optional<std::string> empty;
    // A missing file with no text is no error and leaves the slot empty.
    recover_session(empty, dir / "missing.txt", "");
    EXPECT_EQ(empty, std::nullopt);
}

TEST(RecoverSession, TheInterruptedTextStaysUntilItsCopyIsWritten) {
    test::TempDir dir;
    auto path = dir / "session-in-progress.txt";
    test::write_text(path, "words ");
    // A folder that is not empty stands where the copy should go, so writing the copy fails.
    fs::create_directories(dir / "session-recovered.txt" / "in-the-way");
    std::optional<std::string> slot;
    recover_session(slot, path, "words ");
    // The text is offered to the user even though the copy failed. The original stays, trailing
    // blank included, so the next start can try again.
    EXPECT_EQ(slot, "words");
    EXPECT_EQ(test::read_text(path), "words ");
    // Written and flushed beside, then renamed over the older copy: no
    // moment holds the text in neither file.
    fs::remove_all(dir / "session-recovered.txt");
    test::write_text(dir / "session-recovered.txt", "an older and longer text");
    recover_session(slot, path, "words ");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::read_text(dir / "session-recovered.txt"), "words");
    // The temporary file was renamed, not copied, so nothing of it is left.
    EXPECT_FALSE(fs::exists(dir / "session-recovered.txt.tmp"));
}

// The whole program on the test platform: process start, set-up, a command
// through the bridge, the tray's Quit.
class WholeApp : public testing::Test {
protected:
    // Runs the program on a thread of its own while the test's thread acts as the user, and
    // returns the exit code. It uses EXPECT throughout, since leaving early would destroy a thread
    // that was not joined and end the test program.
    int start(std::vector<std::string> arguments) {
        int code = -1;
        RunAppOptions options;
        // Notes the code first and then calls the test's own hook, so `ended_with` stays empty if
        // run_app never gets to ending the process.
        options.end_process = [&](int loop_code) {
            ended_with = loop_code;
            end_process(loop_code);
        };
        std::thread main_thread([&] { code = run_app(platform.the_app().ports, arguments, options); });
        // Either sign ends the wait: a tray when the start went through, an exit code when the
        // program stopped before it had one.
        EXPECT_TRUE(test::wait_until([&] { return platform.framework.tray().has_value() || platform.framework.exit_code(); }));
        if (platform.framework.tray()) {
            EXPECT_TRUE(test::wait_until([&] { return !platform.framework.events_named("shortcut").empty(); }));
            EXPECT_TRUE(test::wait_until([&] {
                std::lock_guard lock(platform.system.session->mutex);
                return platform.system.session->events.count(show_panel_event_name) > 0;
            }));
            while_running();
            // Posted to the event loop, because the handlers belong to the program's main thread.
            // It comes after while_running(), so jobs posted there run before Quit.
            platform.framework.post([&] { platform.framework.handlers.tray_menu("quit"); });
        }
        // After the join `code` can be read without a lock, and `options` is no longer in use.
        main_thread.join();
        platform.system.close_show_panel_signals();
        EXPECT_EQ(ended_with, code);
        return code;
    }
    // Called on the test's thread once the start-up threads have shown themselves; a test sets it
    // before start().
    std::function<void()> while_running = [] {};
    // Stands in for ending the process, so that run_app returns to the test.
    std::function<void(int)> end_process = [](int) {};
    // Empty until the end of the process was requested.
    std::optional<int> ended_with;
    fs::path log() { return platform.dir / "local" / "com.quillmar.app" / "quillmar.log"; }

    test::TestPlatform platform;
};

// One full run: recovery, a command with its answer, closing the window and Quit.
TEST_F(WholeApp, StartsInOrderAnswersCommandsAndQuitsWithZero) {
    fs::path data = platform.dir / "local" / "com.quillmar.app";
    test::write_text(data / "session-in-progress.txt", "unsent words");
    // Answered on the program's main thread, read on the test's.
    std::mutex answer_mutex;
    std::optional<std::pair<bool, std::string>> answer;
    while_running = [&] {
        platform.framework.post([&] {
            // The answer comes through a callback as JSON, so the recovered text arrives in
            // quotes.
            platform.framework.handlers.invoke(Invocation{"main", "recovered_session", "{}"},
                                               [&](bool ok, std::string json) {
                                                   std::lock_guard lock(answer_mutex);
                                                   answer.emplace(ok, json);
                                               });
            // Closing the main window only hides it ("prevent-close", then "hide"), which is why
            // the program still runs when Quit arrives.
            platform.framework.handlers.window_event("main", WindowEvent::close_requested);
        });
        EXPECT_TRUE(test::wait_until([&] {
            std::lock_guard lock(answer_mutex);
            return answer.has_value();
        }));
    };
    // The monitor must be set before the start, as the overlay's position is worked out from it:
    // (1920 - 460) / 2 = 730 across, and 820 down leaves 90 below its height of 170.
    Monitor screen{0, 0, 1920, 1080, 1.0};
    platform.framework.set_monitors({screen}, screen);
    EXPECT_EQ(start({"quillmar", "--settings"}), 0);

    auto messages = log_messages(log());
    EXPECT_TRUE(in_order(messages, {"===== Quillmar 0.1.21 started =====",
                                    "recovered 12 characters from an interrupted session"}))
        << test::read_text(log());
    EXPECT_EQ(platform.framework.window_calls(),
              (std::vector<std::string>{"create main", "create overlay", "position 730,820 overlay", "show main",
                                        "unminimize main", "focus main", "create tray", "prevent-close main",
                                        "hide main"}));
    EXPECT_EQ(answer, (std::pair<bool, std::string>{true, "\"unsent words\""}));
    // The shortcut thread registered the default shortcut and said so.
    EXPECT_EQ(platform.framework.events_named("shortcut"), std::vector<std::string>{"null"});
    EXPECT_EQ(platform.shortcuts.registered().size(), 1u);
}

TEST_F(WholeApp, QuitEndsTheProcessWhileATaskIsStillBusy) {
    // The first request of the start-up tasks hangs, as a slow download would.
    std::mutex mutex;
    std::condition_variable changed;
    bool hanging = false, released = false, hanging_at_the_end = false;
    // The first request blocks here and says so through `hanging`. Once `released` is set, later
    // requests pass straight through.
    platform.http.on_request = [&](const std::string&) {
        std::unique_lock lock(mutex);
        if (released) return;
        hanging = true;
        changed.notify_all();
        // Bounded, so that without the early end the test fails instead of hanging.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    };
    end_process = [&](int) {
        std::lock_guard lock(mutex);
        // Taken before `released` is set; in the other order it would be false every time.
        hanging_at_the_end = hanging && !released;
        released = true;  // lets the task end, so the test's app can go
        changed.notify_all();
    };
    // Holds Quit back until the request really hangs, otherwise the program might end before the
    // task got busy.
    while_running = [&] {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return hanging; }));
    };
    EXPECT_EQ(start({"quillmar"}), 0);
    EXPECT_TRUE(hanging_at_the_end);
}

// The relaunch succeeds, so this process leaves before it starts its threads. start() therefore
// takes the exit-code way and never calls while_running.
TEST_F(WholeApp, AnAcceptedElevationEndsTheFirstProcessEarly) {
    platform.system.elevated = false;
    EXPECT_EQ(start({"quillmar"}), 0);
    EXPECT_EQ(log_messages(log()), (std::vector<std::string>{"===== Quillmar 0.1.21 started =====",
                                                             "not elevated \u2014 restarting as administrator"}));
    // The new process gets "--settings" although this one was started without it.
    EXPECT_EQ(platform.system.relaunches(), (std::vector<std::vector<std::string>>{{"--settings"}}));
    EXPECT_EQ(platform.framework.window_calls(), std::vector<std::string>{"create main"});  // no overlay, no tray
    EXPECT_FALSE(platform.framework.tray().has_value());
    EXPECT_EQ(platform.shortcuts.register_attempts(), 0);
}

}  // namespace
}  // namespace quillmar
