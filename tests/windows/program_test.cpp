// The real quillmar.exe under Wine: it starts, puts its icon in the
// notification area, hands a second start over to itself, and ends with 0
// through the tray menu's "Quit". Needs a display (scripts/test.sh runs the
// Windows tests under Xvfb). Wine has no WebView2 runtime, so the windows
// have no pages here.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/windows/win32_framework.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_system.h"
#include "util/io.h"

namespace quillmar {
namespace {

bool has_display() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

struct FindWindowOf {
    const wchar_t* class_name;
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<FindWindowOf*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (process == search->process && std::wstring_view(name) == search->class_name) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of the class in the process, waited for.
HWND wait_for_window(const wchar_t* class_name, DWORD process, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        FindWindowOf search{class_name, process};
        EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(50);
    }
    return nullptr;
}

// Ends the program if the test leaves early.
struct Started {
    PROCESS_INFORMATION info{};
    ~Started() {
        if (info.hProcess && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info.hProcess, 255);
        if (info.hProcess) CloseHandle(info.hProcess);
        if (info.hThread) CloseHandle(info.hThread);
    }
};

TEST(QuillmarProgram, StartsWithItsTrayHandsASecondStartOverAndEndsWithQuit) {
    if (!has_display()) GTEST_SKIP() << "the program needs a display (scripts/test.sh starts Xvfb)";
    WindowsSystem system;
    auto roaming = system.known_folder(KnownFolder::roaming_app_data);
    ASSERT_TRUE(roaming);
    // No usage events from a test run.
    ASSERT_TRUE(make_directories(*roaming / "com.quillmar.app"));
    ASSERT_TRUE(write_file(
        *roaming / "com.quillmar.app" / "settings.json",
        "{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": false, \"telemetry_enabled\": false}\n"));
    fs::path program = system.current_exe()->parent_path() / QUILLMAR_PROGRAM;

    Started first;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = win::quote_argument(program.wstring());
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &first.info))
        << win::last_error_text();
    HWND tray =
        wait_for_window(tray_window_class, first.info.dwProcessId, std::chrono::seconds(40));
    ASSERT_NE(tray, nullptr) << "no tray window";

    auto second = system.run_process(program, {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_EQ(WaitForSingleObject(first.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A right click's menu, then "Quit" (the second item) from the keyboard.
    PostMessageW(tray, tray_callback_message, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
    HWND menu = wait_for_window(L"#32768", first.info.dwProcessId, std::chrono::seconds(10));
    ASSERT_NE(menu, nullptr) << "no tray menu";
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(menu, WM_KEYDOWN, key, 0);
    ASSERT_EQ(WaitForSingleObject(first.info.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 255;
    GetExitCodeProcess(first.info.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace quillmar
