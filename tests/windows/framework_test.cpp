// The Win32 framework and global shortcuts, run under Wine by ctest. Window
// and tray tests need a display (scripts/test.sh runs them under Xvfb).
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "adapters/webview/webview_library.h"
#include "config/app_context.h"
#include "hosts/windows/win32_framework.h"
#include "hosts/windows/win32_shortcuts.h"
#include "shell/main_thread.h"
#include "util/log.h"

namespace quillmar {
namespace {

// With no buffer the call returns the size needed, terminator included, so ":0" gives 3 and the
// result is 0 when the variable is not set.
bool has_display() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

// A failure is recorded without ending the test, because ASSERT cannot be used in a function that
// returns a value. The caller gets null and has to check for it before the first use.
std::unique_ptr<Win32Framework> make_framework() {
    auto made = Win32Framework::create();
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
}

// Ends a loop that would otherwise hang the test: the test then fails on
// the exit code.
class Watchdog {
  public:
    // The thread starts at once and keeps a reference to the framework, so the 20 seconds run from
    // construction and not from the start of the loop.
    explicit Watchdog(Framework& framework)
        : thread_([this, &framework] {
              std::unique_lock lock(mutex_);
              // Returns false only if stopped_ is still unset when the time is up. The code 99 is
              // one that no test here expects, so a loop ended this way shows in the comparison of
              // run()'s result.
              if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return stopped_; }))
                  framework.exit(99);
          }) {}
    // Joins the thread, after which the framework reference is no longer used. A Watchdog
    // therefore has to go before its framework, which declaring it later in the same or an inner
    // scope ensures.
    ~Watchdog() {
        {
            // Set under the lock, so the change cannot fall between the thread's check of stopped_
            // and its going to sleep. The notification would then be lost and the join would last
            // until the time limit.
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    // Has to stay the last member: members are built in this order, and the thread uses the three
    // above as soon as it starts.
    std::thread thread_;
};

// Dispatches this thread's messages until `done` or the time is up.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // A steady clock, so a change of the system time neither shortens nor stretches the limit.
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the time, so one that already holds gives true whatever the
    // limit is.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Waits at most 20 ms at a time, so the condition and the limit are looked at again even
        // when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        // Empties the whole queue each round: the wait above wakes for new input, not for messages
        // that an earlier look has already seen and left behind.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

TEST(Win32Framework, PostsFromOtherThreadsRunOnTheLoopAndTheExitCodeComesBack) {
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    Watchdog watchdog(*framework);
    // run() is called on this thread further down, so this is the thread that every task has to
    // report.
    std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<bool> all_on_loop{true};
    std::thread poster;
    FrameworkHandlers handlers;
    // Posting starts from setup, when run() has already been entered.
    handlers.setup = [&] {
        EXPECT_TRUE(framework->on_main_thread());
        poster = std::thread([&] {
            EXPECT_FALSE(framework->on_main_thread());
            for (int i = 0; i < 50; ++i)
                EXPECT_TRUE(framework->post([&] {
                    // A flag instead of an EXPECT in each task: one task on a wrong thread clears
                    // it, and no later task sets it again.
                    if (std::this_thread::get_id() != loop_thread) all_on_loop = false;
                    ++ran;
                }));
            // Ordered after the tasks: they have all run when the loop ends.
            EXPECT_TRUE(framework->post([&] { framework->exit(7); }));
        });
    };
    // The 7 comes from the last posted task, so it also shows that the loop was ended by that task
    // and not by the watchdog's 99.
    EXPECT_EQ(framework->run(std::move(handlers)), 7);
    // The loop can end while the poster is still returning from its last post, so the thread is
    // joined before the results are read.
    poster.join();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(all_on_loop.load());

    // After the end: posts are refused, and a waiting caller is answered.
    EXPECT_FALSE(framework->post([] {}));
    std::thread late([&] {
        // No loop is left to run the task, so the call has to come back with the closed-channel
        // error. If it merely waited, late.join() would never return.
        auto answer = run_on_main_and_wait<int>(*framework, [] { return Result<int>(1); });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), closed_channel_text);
    });
    late.join();
}

TEST(Win32Framework, AThrowingTaskOrHandlerLeavesTheLoopRunning) {
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    Watchdog watchdog(*framework);
    bool after = false;
    FrameworkHandlers handlers;
    // Reached through choose_tray_item("quit") below, so this covers an exception from a handler,
    // next to the one thrown by a task itself.
    handlers.tray_menu = [](const std::string&) { throw std::runtime_error("menu handler"); };
    // The order matters: the task that throws, then the menu choice whose handler throws, then the
    // exit. Only a loop that survived both gets to the third task and returns 5.
    handlers.setup = [&] {
        (void)framework->post([] { throw std::runtime_error("task"); });
        (void)framework->post([&] { framework->choose_tray_item("quit"); });
        (void)framework->post([&] {
            after = true;
            framework->exit(5);
        });
    };
    EXPECT_EQ(framework->run(std::move(handlers)), 5);
    EXPECT_TRUE(after);
}

TEST(Win32Framework, TasksThatNeverRanAnswerTheirCallers) {
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    std::atomic<bool> answered_closed{false};
    // A second thread, because this one has to stay free to destroy the framework while the caller
    // is still waiting.
    std::thread waiter([&] {
        auto answer = run_on_main_and_wait<int>(*framework, [] { return Result<int>(1); });
        answered_closed = !answer && answer.error() == closed_channel_text;
    });
    // The task waits in this thread's queue; the loop never runs.
    for (int i = 0; i < 500 && HIWORD(GetQueueStatus(QS_POSTMESSAGE)) == 0; ++i) Sleep(10);
    // The high word of the queue status tells what is in the queue now. The loop above gives the
    // post up to 500 times 10 ms, or 5 seconds; without this check the framework could be
    // destroyed before the task was queued, which is a different case.
    ASSERT_NE(HIWORD(GetQueueStatus(QS_POSTMESSAGE)), 0);
    // Destroys the framework with the task still queued. This has to answer the waiting caller, or
    // the join on the next line would hang; no watchdog helps here, as there is no loop to end.
    framework.reset();
    waiter.join();
    EXPECT_TRUE(answered_closed.load());
}

TEST(Win32Framework, WindowsByLabel) {
    if (!has_display()) GTEST_SKIP() << "windows need a display (scripts/test.sh starts Xvfb)";
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    std::vector<std::pair<std::string, WindowEvent>> events;
    FrameworkHandlers handlers;
    handlers.window_event = [&](const std::string& label, WindowEvent event) {
        events.emplace_back(label, event);
        // The only way out of the loop in this test apart from the watchdog, so a result of 0
        // means that the close request reached the handler.
        if (event == WindowEvent::close_requested) framework->exit(0);
    };
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Quillmar \u2014 test";
    spec.width = 400;
    spec.height = 300;
    spec.visible = false;
    AppContext context;
    context.main_window = spec;
    // The main window is made here, before run(), which is why setup can already find it by its
    // label.
    ASSERT_TRUE(framework->build(context));
    handlers.setup = [&] {
        // A failing ASSERT leaves only this lambda, not the test. WM_CLOSE is then never posted,
        // and the watchdog ends the loop with 99.
        ASSERT_TRUE(framework->has_window("main"));
        EXPECT_FALSE(framework->has_window("overlay"));
        // The same spec again: a label can be held by one window at a time, and the second request
        // is an error, not a replacement.
        auto again = framework->create_window(spec);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "a window with the label main already exists");
        EXPECT_EQ(framework->show_window("overlay").error(), "no window overlay");
        EXPECT_EQ(framework->is_window_visible("main").value(), false);
        EXPECT_TRUE(framework->show_window("main"));
        EXPECT_EQ(framework->is_window_visible("main").value(), true);
        EXPECT_TRUE(framework->set_window_position("main", 20, 30));
        RECT frame{};
        GetWindowRect(framework->window_handle("main"), &frame);
        // The position is that of the outer frame, title bar included, while the size checked
        // below is that of the client area.
        EXPECT_EQ(frame.left, 20);
        EXPECT_EQ(frame.top, 30);
        RECT client{};
        GetClientRect(framework->window_handle("main"), &client);
        EXPECT_EQ(client.right, 400);  // the display's scale is 1
        EXPECT_EQ(client.bottom, 300);
        EXPECT_EQ(framework->is_window_maximized("main").value(), false);
        EXPECT_TRUE(framework->hide_window("main"));
        EXPECT_EQ(framework->is_window_visible("main").value(), false);
        EXPECT_TRUE(framework->emit("state_changed", "{\"a\":1}"));  // no page: dropped
        // Closing is a request the core answers; the window stays.
        PostMessageW(framework->window_handle("main"), WM_CLOSE, 0, 0);
    };
    handlers.invoke = [](const Invocation&, InvokeReply) {};
    {
        Watchdog watchdog(*framework);
        EXPECT_EQ(framework->run(std::move(handlers)), 0);
    }
    // The window outlives both the close request and the end of the loop; it goes with the
    // framework.
    EXPECT_TRUE(framework->has_window("main"));
    bool close_requested = false;
    // Showing or moving the window may have added other events, so the request is searched for and
    // the list is not compared as a whole.
    for (const auto& [label, event] : events)
        close_requested |= label == "main" && event == WindowEvent::close_requested;
    EXPECT_TRUE(close_requested);
}

// Wine has no WebView2 runtime: the web view cannot start, the windows stay
// without pages, and that is said once in the log.
TEST(Win32Framework, WithoutAWebViewTheWindowsStayEmptyAndSaySoOnce) {
    if (!has_display()) GTEST_SKIP() << "windows need a display (scripts/test.sh starts Xvfb)";
    auto library = default_webview_library_path();
    ASSERT_TRUE(library) << library.error();
    // As the program does before it makes its windows.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct Case {
        std::filesystem::path library;
        std::string problem;
    };
    // Two stages of failure: the library loads but finds no runtime, and the library itself cannot
    // be loaded.
    const Case cases[] = {
        {*library, "no WebView2 runtime"},
        {library->parent_path() / "missing-webview.dll", "missing-webview.dll could not be loaded"},
    };
    for (const auto& c : cases) {
        auto made = Win32Framework::create(PageSource{embedded_web_content(), c.library});
        ASSERT_TRUE(made) << made.error();
        auto& framework = **made;
        // The process id and the index of the case (0 or 1) make up the name, so neither parallel
        // runs nor the two cases share a log.
        auto folder = std::filesystem::temp_directory_path() /
                      ("quillmar-framework-log-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(&c - cases));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
        // The log path belongs to the whole process, so the one in use is dropped before this case
        // sets its own.
        reset_log_path_for_tests();
        ASSERT_TRUE(set_log_path(folder / "quillmar.log"));
        WindowSpec main;
        main.label = "main";
        main.page = "index.html";
        main.visible = false;
        WindowSpec overlay = main;
        overlay.label = "overlay";
        overlay.page = "index.html?overlay=1";
        AppContext context;
        context.main_window = main;
        ASSERT_TRUE(framework.build(context));
        FrameworkHandlers handlers;
        handlers.setup = [&] {
            EXPECT_TRUE(framework.has_window("main"));
            // The second window that wants a page. It gives the framework another occasion to
            // report the problem, without which "once" would prove little.
            EXPECT_TRUE(framework.create_window(overlay));
            EXPECT_FALSE(framework.has_page("main"));
            EXPECT_FALSE(framework.has_page("overlay"));
            // Succeeds although neither window has a page to receive the event: a missing page is
            // not an error for the sender.
            EXPECT_TRUE(framework.emit("recording", "true"));
            framework.exit(0);
        };
        {
            Watchdog watchdog(framework);
            EXPECT_EQ(framework.run(std::move(handlers)), 0);
        }
        EXPECT_NE(framework.web_view_problem().find(c.problem), std::string::npos) << framework.web_view_problem();
        std::ifstream file(folder / "quillmar.log");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t first = text.find("no web view on this system (");
        EXPECT_NE(first, std::string::npos) << text;
        // Searches on from just behind the first hit, and without the bracket, so a repeat with
        // another ending counts too. If there was no first hit, npos + 1 wraps to 0 and the whole
        // text is searched, but the check above has then failed already.
        EXPECT_EQ(text.find("no web view on this system", first + 1), std::string::npos) << text;
        EXPECT_NE(text.find(c.problem), std::string::npos) << text;
        reset_log_path_for_tests();
        // Destroys this case's framework; the reference named framework is dangling from here on.
        made->reset();
        std::filesystem::remove_all(folder, ignored);
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

TEST(Win32Framework, AQuitRequestFromAnotherProgramEndsTheLoopWithZero) {
    // The uninstaller asks the running program to quit through a named event.
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    // The process id keeps test runs at the same time from ending each other's loops, and the
    // Local prefix keeps the name within the session.
    std::string name = "Local\\Quillmar-test-quit-" + std::to_string(GetCurrentProcessId());
    // Has to come before run(), so that the loop knows the name when it starts.
    framework->listen_for_quit_requests(name);
    FrameworkHandlers handlers;
    std::thread asker;
    // No handler calls exit() in this test, so the 0 can only come from the event being set.
    handlers.setup = [&] {
        asker = std::thread([&] {
            // The event exists once the loop runs; a lower process may set it.
            HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(name.begin(), name.end()).c_str());
            EXPECT_NE(event, nullptr);
            if (event) {
                // EVENT_MODIFY_STATE is the one right this needs. The name was widened character
                // by character, which is correct because it is plain ASCII.
                SetEvent(event);
                CloseHandle(event);
            }
        });
    };
    int code = -1;
    {
        Watchdog watchdog(*framework);
        code = framework->run(std::move(handlers));
    }
    asker.join();
    EXPECT_EQ(code, 0);
}

TEST(Win32Framework, MissingPagesAreExplainedWithWhatToInstall) {
    struct Case {
        MissingPages problem;
        // Pieces that must all appear, in any order; the file names of the first case have to come
        // joined by a comma and a space.
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {{MissingPages::Kind::visual_cpp_runtime, {"MSVCP140.dll", "VCRUNTIME140_1.dll"}, ""},
         {"Microsoft Visual C++ Redistributable (x64)", "MSVCP140.dll, VCRUNTIME140_1.dll",
          "https://aka.ms/vs/17/release/vc_redist.x64.exe", "start Quillmar again"}},
        {{MissingPages::Kind::webview2_runtime, {}, ""},
         {"Microsoft Edge WebView2 Runtime", "https://go.microsoft.com/fwlink/p/?LinkId=2124703"}},
        {{MissingPages::Kind::library, {}, ""}, {"libwebview.dll is missing", "Install Quillmar again"}},
        {{MissingPages::Kind::other, {}, "the page server could not start: no port"},
         {"the page server could not start: no port"}},
    };
    for (const auto& c : cases) {
        std::string text = missing_pages_message(c.problem);
        // A position of 0 means that the text starts with this sentence, not merely that it
        // contains it.
        EXPECT_EQ(text.find("Quillmar cannot show its windows"), 0u) << text;
        // Dictation itself does not need the pages.
        EXPECT_NE(text.find("The shortcut and the tray icon keep working."), std::string::npos) << text;
        for (const auto& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

// A window without decorations but with its shadow has a system frame that
// its page covers: the client area is the whole window, and its edges resize
// it only when it may be resized.
TEST(Win32Framework, AFramelessWindowWithAShadowIsAllPage) {
    if (!has_display()) GTEST_SKIP() << "windows need a display (scripts/test.sh starts Xvfb)";
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    struct Case {
        const char* label;
        bool shadow;
        bool resizable;
        LRESULT corner;  // what the top-left corner is
    };
    // Between the first two rows only resizable differs, so the corner's answer depends on it. The
    // third drops the shadow as well.
    const Case cases[] = {
        {"fixed", true, false, HTCLIENT},
        {"sizable", true, true, HTTOPLEFT},
        {"flat", false, false, HTCLIENT},
    };
    FrameworkHandlers handlers;
    handlers.setup = [&] {
        for (const auto& c : cases) {
            WindowSpec spec;
            spec.label = c.label;
            spec.width = 300;
            spec.height = 200;
            spec.decorations = false;
            spec.shadow = c.shadow;
            spec.resizable = c.resizable;
            spec.visible = true;
            ASSERT_TRUE(framework->create_window(spec));
            HWND hwnd = framework->window_handle(c.label);
            RECT frame{}, client{};
            GetWindowRect(hwnd, &frame);
            GetClientRect(hwnd, &client);
            // Frame and client area both measure 300 by 200, so nothing is left for a border even
            // where the window has the sizing style.
            EXPECT_EQ(frame.right - frame.left, 300) << c.label;
            EXPECT_EQ(frame.bottom - frame.top, 200) << c.label;
            EXPECT_EQ(client.right, 300) << c.label;
            EXPECT_EQ(client.bottom, 200) << c.label;
            // The style follows the shadow and not resizable: the window "fixed" has it too, and
            // it is the hit test below that keeps its edges from resizing.
            bool thick = (GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME) != 0;
            EXPECT_EQ(thick, c.shadow) << c.label;
            // WM_NCHITTEST takes screen coordinates, with x in the low word and y in the high
            // word, which is why the points start from the frame's corner.
            auto hit = [&](LONG x, LONG y) {
                return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            };
            EXPECT_EQ(hit(frame.left, frame.top), c.corner) << c.label;
            EXPECT_EQ(hit(frame.left + 150, frame.top + 100), HTCLIENT) << c.label;
        }
        // Reached only if no ASSERT in the loop failed; otherwise the watchdog ends the run.
        framework->exit(0);
    };
    Watchdog watchdog(*framework);
    EXPECT_EQ(framework->run(std::move(handlers)), 0);
}

TEST(Win32Framework, MonitorsAndCursorOfTheDisplay) {
    if (!has_display())
        GTEST_SKIP() << "the geometry needs a display (scripts/test.sh starts Xvfb)";
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    auto all = framework->monitors();
    ASSERT_EQ(all.size(), 1u);  // Xvfb's one screen of 1280x800
    EXPECT_EQ(all[0].width, 1280u);
    EXPECT_EQ(all[0].height, 800u);
    EXPECT_EQ(all[0].scale, 1.0);
    auto primary = framework->primary_monitor();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->width, 1280u);
    // Moves the real pointer of the display, so that the framework's answer can be compared with a
    // known place.
    ASSERT_TRUE(SetCursorPos(100, 120));
    auto cursor = framework->cursor_position();
    ASSERT_TRUE(cursor) << cursor.error();
    EXPECT_EQ(cursor->x, 100);
    EXPECT_EQ(cursor->y, 120);
}

// Asks the notification area itself: only an icon it holds can change.
bool notification_area_has(HWND owner) {
    // The window and the id together name an icon, so the 1 has to match the id that the framework
    // uses. The probe is a real change: the tip is zeroed, so a hit also empties the tooltip that
    // the area shows.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Win32Framework, TrayIconIsAddedWithItsMenuAndRemoved) {
    if (!has_display())
        GTEST_SKIP() << "the notification area needs a display (scripts/test.sh starts Xvfb)";
    auto framework = make_framework();
    ASSERT_NE(framework, nullptr);
    std::vector<std::string> chosen;
    std::vector<std::pair<MouseButton, ButtonState>> clicks;
    HWND last_owner = nullptr;
    FrameworkHandlers handlers;
    handlers.tray_click = [&](MouseButton button, ButtonState state) {
        clicks.emplace_back(button, state);
    };
    handlers.tray_menu = [&](const std::string& id) {
        chosen.push_back(id);
        if (id == "quit") framework->exit(0);
    };
    handlers.setup = [&] {
        TraySpec spec;
        spec.id = "main";
        spec.tooltip = "Quillmar \u2014 " + std::string(200, 'x');  // longer than the field
        spec.menu = {{"settings", "Settings"}, {"quit", "Quit"}};
        // Before there is an icon, setting its tooltip is an error and the text is not kept for
        // later.
        EXPECT_EQ(framework->set_tray_tooltip("Quillmar").error(), "there is no tray icon");
        ASSERT_TRUE(framework->create_tray(spec));
        EXPECT_TRUE(framework->tray_shown());
        EXPECT_EQ(framework->create_tray(spec).error(), "the tray icon exists already");
        // Kept in a variable so that the notification area can be asked about the same owner after
        // the icon has been removed.
        HWND owner = framework->tray_window();
        EXPECT_TRUE(notification_area_has(owner));
        EXPECT_TRUE(framework->remove_tray());
        EXPECT_FALSE(framework->tray_shown());
        EXPECT_FALSE(notification_area_has(owner));
        // Removing twice is harmless: the second call reports false because there was nothing to
        // remove.
        EXPECT_FALSE(framework->remove_tray());
        ASSERT_TRUE(framework->create_tray(spec));
        EXPECT_TRUE(framework->tray_shown());
        // Read again after the icon was created anew, and kept outside the lambda for the check
        // after the loop has ended.
        last_owner = framework->tray_window();
        // A new shortcut: the notification area takes the new tooltip, and
        // the icon keeps it when the taskbar restarts.
        EXPECT_TRUE(framework->set_tray_tooltip("Quillmar \u2014 Ctrl+Alt+K"));
        EXPECT_EQ(framework->tray_tooltip(), "Quillmar \u2014 Ctrl+Alt+K");
        // The taskbar's restart broadcast, with the icon still there.
        SendMessageW(last_owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(framework->tray_shown());
        EXPECT_TRUE(notification_area_has(last_owner));
        EXPECT_EQ(framework->tray_tooltip(), "Quillmar \u2014 Ctrl+Alt+K");
        // What the notification area sends for clicks (version 4: the
        // event in the low word).
        for (UINT event : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONUP, WM_MOUSEMOVE})
            PostMessageW(last_owner, tray_callback_message, 0, MAKELPARAM(event, 1));
        (void)framework->post([&] {
            // Posted behind the click messages, so that the exit caused by "quit" comes after the
            // clicks have been handled.
            framework->choose_tray_item("settings");
            framework->choose_tray_item("quit");
        });
    };
    {
        Watchdog watchdog(*framework);
        EXPECT_EQ(framework->run(std::move(handlers)), 0);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"settings", "quit"}));
    // Four messages were posted and three clicks are expected: the mouse move is not passed on.
    EXPECT_EQ(clicks, (std::vector<std::pair<MouseButton, ButtonState>>{
                          {MouseButton::left, ButtonState::down},
                          {MouseButton::left, ButtonState::up},
                          {MouseButton::middle, ButtonState::up}}));
    // The end of the loop takes the icon away.
    EXPECT_FALSE(framework->tray_shown());
    // Asks the area itself as well, since tray_shown() tells only what the framework believes.
    EXPECT_FALSE(notification_area_has(last_owner));
    EXPECT_FALSE(framework->remove_tray());
}

TEST(Win32Shortcuts, CodesMapToVirtualKeys) {
    // A key of 0 stands for an unsupported code. Letters and digits have their upper-case ASCII
    // value as virtual key; the names are case-sensitive, so "Keya" fails, as do function keys
    // beyond the range, such as "F0" and "F13".
    struct Case {
        const char* code;
        UINT virtual_key;
    } cases[] = {{"KeyA", 'A'},
                 {"KeyZ", 'Z'},
                 {"Digit0", '0'},
                 {"F1", VK_F1},
                 {"F12", VK_F12},
                 {"Space", VK_SPACE},
                 {"Enter", VK_RETURN},
                 {"ArrowLeft", VK_LEFT},
                 {"PageDown", VK_NEXT},
                 {"Minus", VK_OEM_MINUS},
                 {"Backquote", VK_OEM_3},
                 {"F13", 0},
                 {"F0", 0},
                 {"Keya", 0},
                 {"Fn", 0},
                 {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Win32Shortcuts::virtual_key_of_code(c.code), c.virtual_key) << c.code;
}

TEST(Win32Shortcuts, ACombinationTakenTwiceIsAlreadyRegistered) {
    auto first = Win32Shortcuts::create();
    auto second = Win32Shortcuts::create();
    ASSERT_TRUE(first && second);
    Shortcut shortcut{modifier_control | modifier_alt | modifier_shift, "F9"};
    ASSERT_TRUE((*first)->register_shortcut(shortcut));
    // The same object asks again. Its text is only searched for a part, while the refusal from the
    // second object is compared in full.
    auto own = (*first)->register_shortcut(shortcut);
    ASSERT_FALSE(own);
    EXPECT_NE(own.error().find("already registered"), std::string::npos) << own.error();
    // Another window holding it is what another program would be.
    auto taken = (*second)->register_shortcut(shortcut);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Ctrl+Alt+Shift+F9 is already registered by another application");
    // "Fn" has no virtual key, as the table in the test above shows, so it is refused by name.
    EXPECT_EQ((*first)->register_shortcut({modifier_control, "Fn"}).error(), "unsupported key Fn");
    ASSERT_TRUE((*first)->unregister_shortcut(shortcut));
    EXPECT_EQ((*first)->unregister_shortcut(shortcut).error(),
              "Ctrl+Alt+Shift+F9 is not registered");
    // Works now that the first object has let go, which also shows that the refused attempt above
    // left nothing behind in the second.
    EXPECT_TRUE((*second)->register_shortcut(shortcut));
}

TEST(Win32Shortcuts, PressAndReleaseOfTheKey) {
    if (!has_display())
        GTEST_SKIP() << "synthesised input needs a display (scripts/test.sh starts Xvfb)";
    auto made = Win32Shortcuts::create();
    ASSERT_TRUE(made);
    Win32Shortcuts& shortcuts = **made;
    // No modifier: the other tests' synthesised modifier keys stay untouched.
    Shortcut shortcut{0, "F11"};
    std::vector<ShortcutState> states;
    // Set before the shortcut is registered, so that no press can arrive without a handler.
    shortcuts.set_handler([&](const Shortcut& got, ShortcutState state) {
        EXPECT_EQ(got, shortcut);
        states.push_back(state);
    });
    ASSERT_TRUE(shortcuts.register_shortcut(shortcut));
    auto key = [](bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_F11;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        // The number of events inserted: 1 on success and 0 when the input was blocked, which is
        // what the callers compare.
        return SendInput(1, &input, sizeof input);
    };
    // A modifier held now would make the press another combination; the
    // tests that press keys take turns, so none is.
    for (int modifier : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN})
        ASSERT_FALSE(GetAsyncKeyState(modifier) & 0x8000) << "virtual key " << modifier;
    ASSERT_EQ(key(false), 1u);
    EXPECT_TRUE(pump_until([&] { return !states.empty(); }, std::chrono::seconds(20)));
    // Compared as a whole list, so a press reported twice fails here.
    EXPECT_EQ(states, std::vector<ShortcutState>{ShortcutState::pressed});
    // Held: no release yet.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(states.size(), 1u);
    ASSERT_EQ(key(true), 1u);
    // An ASSERT, because the next line reads the second element, which exists only if the release
    // has arrived.
    ASSERT_TRUE(pump_until([&] { return states.size() == 2; }));
    EXPECT_EQ(states[1], ShortcutState::released);
}

}  // namespace
}  // namespace quillmar
