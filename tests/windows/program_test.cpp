// The real quillmar.exe under Wine: it starts, puts its icon in the
// notification area, hands a second start over to itself, and ends with 0
// through the tray menu's "Quit". Needs a display (scripts/test.sh runs the
// Windows tests under Xvfb). Wine has no WebView2 runtime, so the windows
// have no pages here.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "hosts/windows/win32_framework.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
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

// The text of the message box of that process (its text control is 0xFFFF).
// The box's window exists before its text is filled in and it is shown:
// the text is read once it is on the screen.
std::wstring message_box_text(DWORD process, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    HWND box = wait_for_window(L"#32770", process, limit);
    if (!box) return L"";
    wchar_t text[2048] = {};
    while (std::chrono::steady_clock::now() < end) {
        if (IsWindowVisible(box) && GetDlgItemTextW(box, 0xFFFF, text, 2048) > 0) break;
        Sleep(50);
    }
    return text;
}

BOOL CALLBACK count_window(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<std::pair<DWORD, int>*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (process == search->first && std::wstring_view(name) == L"#32770") ++search->second;
    return TRUE;
}

int message_boxes(DWORD process) {
    std::pair<DWORD, int> search{process, 0};
    EnumWindows(count_window, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

void write_test_settings(WindowsSystem& system) {
    auto roaming = system.known_folder(KnownFolder::roaming_app_data);
    ASSERT_TRUE(roaming);
    // No usage events from a test run.
    ASSERT_TRUE(make_directories(*roaming / "com.quillmar.app"));
    ASSERT_TRUE(write_file(
        *roaming / "com.quillmar.app" / "settings.json",
        "{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": false, \"telemetry_enabled\": false}\n"));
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
    write_test_settings(system);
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
    // Wine has no WebView2 runtime: the user is told what to install.
    std::wstring told = message_box_text(first.info.dwProcessId, std::chrono::seconds(20));
    EXPECT_EQ(told.find(L"Quillmar cannot show its windows"), 0u) << win::narrow(told);
    EXPECT_NE(told.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos) << win::narrow(told);

    auto second = system.run_process(program, {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_EQ(WaitForSingleObject(first.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Showing the panel again does not say it again.
    EXPECT_EQ(message_boxes(first.info.dwProcessId), 1);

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

TEST(QuillmarProgram, WithoutItsWebViewLibraryItSaysSoOnceAndKeepsWorking) {
    if (!has_display()) GTEST_SKIP() << "the program needs a display (scripts/test.sh starts Xvfb)";
    WindowsSystem system;
    write_test_settings(system);
    fs::path build = system.current_exe()->parent_path();
    fs::path folder = system.temp_dir() / ("quillmar-no-pages-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(make_directories(folder));
    for (const char* name : {QUILLMAR_PROGRAM, "quillmar-model-check.exe", "sherpa-onnx-c-api.dll", "onnxruntime.dll",
                             "onnxruntime_providers_shared.dll"}) {
        std::error_code code;
        fs::copy_file(build / name, folder / name, fs::copy_options::overwrite_existing, code);
        ASSERT_FALSE(code) << name << ": " << code.message();
    }
    fs::path program = folder / QUILLMAR_PROGRAM;

    Started first;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = win::quote_argument(program.wstring());
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &first.info))
        << win::last_error_text();
    ASSERT_NE(wait_for_window(tray_window_class, first.info.dwProcessId, std::chrono::seconds(40)), nullptr)
        << "no tray window";
    std::wstring told = message_box_text(first.info.dwProcessId, std::chrono::seconds(20));
    EXPECT_EQ(told.find(L"Quillmar cannot show its windows: its file libwebview.dll is missing."), 0u)
        << win::narrow(told);
    EXPECT_NE(told.find(L"Install Quillmar again."), std::wstring::npos) << win::narrow(told);

    // Without pages it still hands a second start over and quits when asked.
    auto second = system.run_process(program, {"--settings"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_EQ(WaitForSingleObject(first.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(message_boxes(first.info.dwProcessId), 1);
    win::Handle quit(OpenEventW(EVENT_MODIFY_STATE, FALSE, win::widen(quit_event_name).c_str()));
    ASSERT_TRUE(quit.valid()) << win::last_error_text();
    SetEvent(quit.get());
    ASSERT_EQ(WaitForSingleObject(first.info.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 255;
    GetExitCodeProcess(first.info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quillmar
