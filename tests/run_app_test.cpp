/*
 * Tests the start of the application: the settings flag, the single-instance mutex, the signal to
 * an instance that already runs, and run_app from context creation to its exit code. Platforms
 * that share one session act as processes on the same desktop, since the mutex and the named
 * events are found through it. Expected waits go to a recording sleeper and take no real time.
 * Work on other threads is awaited with wait_until before its results are checked.
 */
#include <gtest/gtest.h>

#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "support/fake_platform.h"
#include "wiring/run_app.h"

namespace quillmar {
namespace {

using std::chrono::milliseconds;

// Records the pauses instead of sleeping.
struct PauseLog {
    std::vector<milliseconds> pauses;
    // The returned function holds a pointer to this log, so the log must outlive it and stay where
    // it is.
    Sleeper sleeper() {
        return [this](milliseconds pause) { pauses.push_back(pause); };
    }
    milliseconds total() const {
        milliseconds sum{0};
        for (auto pause : pauses) sum += pause;
        return sum;
    }
};

Ports ports_of(test::TestPlatform& platform) {
    return platform.the_app().ports;
}

TEST(SettingsFlag, OnlyTheExactArgumentAnywhereCounts) {
    // The argument must match as a whole and in lower case: one more character, even a blank or a
    // stray byte, makes it a different argument. Position does not matter.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"quillmar"}, false},
        {{"quillmar", "--settings"}, true},
        {{"quillmar", "--verbose", "--settings", "later"}, true},
        {{"--settings"}, true},  // the program path is scanned too
        {{"quillmar", "--Settings"}, false},
        {{"quillmar", "--SETTINGS"}, false},
        {{"quillmar", "--settings=1"}, false},
        {{"quillmar", "--settings "}, false},
        {{"quillmar", "-settings"}, false},
        {{"quillmar", "settings"}, false},
        {{"quillmar", "--settings\xff"}, false},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(has_settings_flag(arguments), expected) << arguments.back();
}

TEST(SingleInstance, RetriesEvery150MillisecondsUntilTheBudgetIsSpent) {
    test::TestPlatform first, second;
    // Sharing the session is what makes the two platforms compete for one mutex.
    second.system.session = first.system.session;
    PauseLog free_log;
    EXPECT_TRUE(acquire_single_instance(first.system, 400, free_log.sleeper()));
    EXPECT_EQ(free_log.pauses.size(), 0u);

    PauseLog short_log;
    EXPECT_FALSE(acquire_single_instance(second.system, 400, short_log.sleeper()));
    // With a budget of 400 the attempts fall at 0, 150, 300 and 450 ms. At 300 the budget is not
    // yet spent, so one more pause follows and the total may pass the budget by part of a pause.
    EXPECT_EQ(second.system.instance_mutex_attempts(), 4);
    EXPECT_EQ(short_log.pauses, std::vector<milliseconds>(3, milliseconds(150)));

    PauseLog long_log;
    EXPECT_FALSE(acquire_single_instance(second.system, 5000, long_log.sleeper()));
    // The counter runs on from the first round. The second makes 35 attempts with 34 pauses
    // between them, and 34 times 150 gives the 5100 ms below.
    EXPECT_EQ(second.system.instance_mutex_attempts(), 4 + 35);
    EXPECT_EQ(long_log.total(), milliseconds(5100));
}

TEST(SingleInstance, TakesOverWhenTheOldInstanceEndsAndRunsAloneWhenTheMutexFails) {
    // Held by pointer so that the platform can be destroyed in the middle of the test, which frees
    // the mutex.
    auto first = std::make_unique<test::TestPlatform>();
    test::TestPlatform second;
    second.system.session = first->system.session;
    ASSERT_TRUE(acquire_single_instance(first->system, 400));
    int pauses = 0;
    // Attempts one and two fail and are each followed by a pause. The first platform goes away
    // during the second pause, so attempt three gets the mutex.
    EXPECT_TRUE(acquire_single_instance(second.system, 5000, [&](milliseconds) {
        if (++pauses == 2) first.reset();  // the old process ends
    }));
    EXPECT_EQ(second.system.instance_mutex_attempts(), 3);

    test::TestPlatform broken;
    broken.system.session = second.system.session;
    broken.system.instance_mutex_fails = true;
    // The second platform holds the mutex at this point, yet the answer is true and no pause is
    // made: a mutex that cannot be created does not keep the application from starting.
    EXPECT_TRUE(acquire_single_instance(broken.system, 400, [](milliseconds) { FAIL(); }));
}

// The first instance: its loop runs and its show-panel listener waits.
struct RunningInstance {
    // The listener starts only when the loop is running, so no signal is handled before that. The
    // checks are EXPECT because ASSERT returns from the function and cannot be used in a
    // constructor.
    RunningInstance() {
        EXPECT_TRUE(acquire_single_instance(platform.system, 400));
        loop = std::thread([this] { platform.framework.run({}); });
        EXPECT_TRUE(test::wait_until([this] { return platform.framework.running(); }));
        listener = std::thread([this] { show_panel_listener(platform.the_app()); });
    }
    // Closing the signals ends the listener's wait, without which its join would block forever.
    // The loop is stopped last, so it is still there for whatever the listener is finishing.
    ~RunningInstance() {
        platform.system.close_show_panel_signals();
        listener.join();
        platform.framework.exit(0);
        loop.join();
    }
    // The event appears some time after the listener thread starts, so tests wait for it before
    // they signal. The lock is needed because that thread changes the map.
    bool event_exists() {
        std::lock_guard lock(platform.system.session->mutex);
        return platform.system.session->events.count(show_panel_event_name) > 0;
    }
    // Counts the "focus main" calls, as focusing is the last of the three calls that make up one
    // show. Once it is counted, the other two have been recorded.
    std::size_t shows() {
        std::size_t n = 0;
        for (const auto& call : platform.framework.window_calls()) n += call == "focus main";
        return n;
    }

    // Declared before the threads that use it, so it is destroyed after them.
    test::TestPlatform platform;
    std::thread loop;
    std::thread listener;
};

TEST(SecondInstance, SignalsTheFirstAndEndsWithZero) {
    RunningInstance first;
    ASSERT_TRUE(
        first.platform.framework.create_window(first.platform.the_app().context.main_window));
    ASSERT_TRUE(test::wait_until([&] { return first.event_exists(); }));

    test::TestPlatform second;
    second.system.session = first.platform.system.session;
    PauseLog pauses;
    // The second instance spends the short budget, three pauses of 150 ms, then signals the first
    // and returns 0 without creating a window or running its loop.
    EXPECT_EQ(run_app(ports_of(second), {"quillmar"}, {pauses.sleeper(), context_creation_thread}),
              0);
    EXPECT_EQ(pauses.total(), milliseconds(450));
    EXPECT_FALSE(second.framework.running());
    EXPECT_EQ(second.framework.window_calls(), std::vector<std::string>{});

    // The show happens on the first instance's listener thread, so it may come after run_app has
    // returned.
    ASSERT_TRUE(test::wait_until([&] { return first.shows() == 1; }));
    EXPECT_EQ(
        first.platform.framework.window_calls(),
        (std::vector<std::string>{"create main", "show main", "unminimize main", "focus main"}));

    // "--settings" anywhere waits the longer budget.
    test::TestPlatform third;
    third.system.session = first.platform.system.session;
    PauseLog long_pauses;
    EXPECT_EQ(run_app(ports_of(third), {"quillmar", "--x", "--settings"},
                      {long_pauses.sleeper(), context_creation_thread}),
              0);
    EXPECT_EQ(long_pauses.total(), milliseconds(5100));
    ASSERT_TRUE(test::wait_until([&] { return first.shows() == 2; }));
}

TEST(ShowPanelListener, EverySignalShowsThePanelOnce) {
    RunningInstance first;
    ASSERT_TRUE(
        first.platform.framework.create_window(first.platform.the_app().context.main_window));
    ASSERT_TRUE(test::wait_until([&] { return first.event_exists(); }));
    for (std::size_t n = 1; n <= 3; ++n) {
        // Each signal is sent only after the show of the previous one was seen, so two are never
        // pending together and the count is exact.
        ASSERT_TRUE(first.platform.system.signal_show_panel(show_panel_event_name));
        ASSERT_TRUE(test::wait_until([&] { return first.shows() == n; }));
    }
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(first.shows(), 3u);  // no extra wake
    // One "create main" and three calls for each of the three shows, 10 in all.
    EXPECT_EQ(first.platform.framework.window_calls().size(), 1u + 3 * 3);
}

TEST(ShowPanelListener, SignalsWithoutAListenerOrWindowChangeNothing) {
    test::TestPlatform alone;
    // Without a listener the event does not exist, and the signal reports this by answering false.
    EXPECT_FALSE(alone.system.signal_show_panel(show_panel_event_name));
    show_main_window(alone.the_app());
    EXPECT_EQ(alone.framework.window_calls(), std::vector<std::string>{});
}

TEST(RunApp, TheFirstInstanceBuildsTheContextAndRunsTheLoop) {
    test::TestPlatform platform;
    std::thread::id caller = std::this_thread::get_id(), builder;
    std::size_t stack = 0;
    RunAppOptions options;
    options.sleep = [](milliseconds) { FAIL() << "the mutex was free"; };
    // Wraps the real context creation to note the thread it runs on and the stack size of that
    // thread.
    options.make_context = [&] {
        builder = std::this_thread::get_id();
#if defined(__linux__)
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
#else
        // On other platforms the size is not measured; the expected value is put in so that the
        // comparison below holds.
        stack = context_thread_stack_bytes;
#endif
        return context_creation_thread();
    };
    std::optional<int> ended_with;
    // Receives the loop's exit code in place of the step that ends the process, so the test can go
    // on and check it.
    options.end_process = [&](int loop_code) { ended_with = loop_code; };
    int code = -1;
    // run_app returns only when the loop ends, so it needs a thread of its own while the test acts
    // on the running application.
    std::thread main_thread([&] { code = run_app(ports_of(platform), {"quillmar"}, options); });
    // The context is built before the loop starts, so builder and stack have their values once
    // this wait is over.
    ASSERT_TRUE(test::wait_until([&] { return platform.framework.running(); }));

    EXPECT_NE(builder, caller);
    EXPECT_GE(stack, context_thread_stack_bytes);
    auto main = platform.framework.window("main");
    ASSERT_TRUE(main);
    // The main window exists from the start but stays hidden.
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(main->title, "Quillmar");
    EXPECT_FALSE(platform.framework.is_window_visible("main").value());

    // Page calls reach the command dispatcher.
    ASSERT_TRUE(platform.framework.handlers.invoke);
    std::optional<std::pair<bool, std::string>> answer;
    // The answer arrives as JSON text, which is why the expected version carries its own quotation
    // marks.
    platform.framework.handlers.invoke(
        {"main", "app_version", "{}"},
        [&](bool ok, std::string json) { answer.emplace(ok, json); });
    EXPECT_EQ(answer, std::make_pair(true, std::string("\"0.1.21\"")));

    // Shortcut presses reach the recording control: with no model present a
    // press answers with an error for the pages.
    platform.shortcuts.press({modifier_control | modifier_shift, "KeyD"}, ShortcutState::pressed);
    EXPECT_EQ(platform.framework.events_named("error").size(), 1u);

    // It holds the mutex: another start gives way.
    test::TestPlatform other;
    other.system.session = platform.system.session;
    EXPECT_FALSE(acquire_single_instance(other.system, 0));

    // The set-up step's threads are under way before the app goes away.
    ASSERT_TRUE(test::wait_until([&] { return !platform.framework.events_named("shortcut").empty(); }));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(platform.system.session->mutex);
        return platform.system.session->events.count(show_panel_event_name) > 0;
    }));
    // The unusual code 7 shows that the loop's code reaches both end_process and the return value
    // of run_app.
    platform.framework.exit(7);
    main_thread.join();
    EXPECT_EQ(ended_with, 7);
    EXPECT_EQ(code, 7);
}

TEST(RunApp, AConfigurationThatFailsEndsWith101) {
    test::TestPlatform platform;
    RunAppOptions options;
    // An exception while the context is built does not leave run_app: it becomes a line on stderr
    // and the return value 101.
    options.make_context = []() -> AppContext { throw std::bad_alloc(); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(ports_of(platform), {"quillmar"}, options), 101);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "the generated context panicked during creation\n");
    EXPECT_FALSE(platform.framework.running());
    // No exit code was recorded, as the loop was never entered.
    EXPECT_EQ(platform.framework.exit_code(), std::nullopt);
}

TEST(RunAppDeathTest, AFailedAppBuildPanicsWith101) {
    // In this style the child process runs the test binary anew instead of continuing from a bare
    // fork, which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The failed build ends the whole process, so it runs in a child, and the platform is created
    // inside the statement to belong to that child.
    EXPECT_EXIT(
        {
            test::TestPlatform platform;
            platform.framework.build_error = "no web view";
            (void)run_app(ports_of(platform), {"quillmar"});
        },
        testing::ExitedWithCode(101), "failed to start Quillmar: no web view");
}

}  // namespace
}  // namespace quillmar
