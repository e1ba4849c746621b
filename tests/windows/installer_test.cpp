// The NSIS installer under Wine: a quiet install, a passive one over it (the
// updater's mode; its progress window needs a display), which starts the
// program again, then the uninstaller, which asks the running program to
// quit and leaves nothing behind, or stops and changes nothing while the
// program does not end.
#include <gtest/gtest.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>

#include "hosts/windows/win32_framework.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
#include "util/io.h"

namespace quillmar {
namespace {

constexpr const wchar_t* uninstall_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmar";

fs::path start_menu_entry() {
    PWSTR folder = nullptr;
    fs::path entry;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder)))
        entry = fs::path(folder) / "Quillmar.lnk";
    CoTaskMemFree(folder);
    return entry;
}

bool has_display() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

std::optional<std::wstring> uninstall_value(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key, name, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

fs::path image_of(HANDLE process) {
    wchar_t path[4096] = {};
    DWORD size = 4096;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return {};
    return fs::path(path);
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code code;
    return fs::equivalent(a, b, code);
}

struct FindProgram {
    fs::path image;
    win::Handle process;
};

BOOL CALLBACK match_tray_window(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<FindProgram*>(data);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (std::wstring_view(name) != tray_window_class) return TRUE;
    DWORD id = 0;
    GetWindowThreadProcessId(hwnd, &id);
    // Other tests' processes have tray windows too.
    win::Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid() || !same_file(image_of(process.get()), search->image)) return TRUE;
    search->process = std::move(process);
    return FALSE;
}

// The process of the program that runs from `image` and shows its tray, waited for.
win::Handle wait_for_program(const fs::path& image, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        FindProgram search{image, {}};
        EnumWindows(match_tray_window, reinterpret_cast<LPARAM>(&search));
        if (search.process.valid()) return std::move(search.process);
        Sleep(100);
    }
    return {};
}

void write_test_settings(WindowsSystem& system) {
    // No usage events from a test run.
    auto roaming = system.known_folder(KnownFolder::roaming_app_data);
    ASSERT_TRUE(roaming);
    ASSERT_TRUE(make_directories(*roaming / "com.quillmar.app"));
    ASSERT_TRUE(write_file(*roaming / "com.quillmar.app" / "settings.json",
                           "{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": false, \"telemetry_enabled\": false}\n"));
}

const char* const program_files[] = {"quillmar.exe",
                                     "libwebview.dll",
                                     "onnxruntime.dll",
                                     "onnxruntime_providers_shared.dll",
                                     "quillmar-model-check.exe",
                                     "sherpa-onnx-c-api.dll",
                                     "uninstall.exe"};

TEST(QuillmarInstaller, InstallsPerUserAndUninstallsCompletely) {
    WindowsSystem system;
    fs::path installer = system.current_exe()->parent_path() / QUILLMAR_INSTALLER_NAME;
    fs::path folder =
        system.temp_dir() / ("quillmar-install-" + std::to_string(GetCurrentProcessId()));
    std::string target = "/D=" + win::narrow(folder.wstring());  // last, unquoted

    auto quiet = system.run_process(installer, {"/quiet", target});
    ASSERT_TRUE(quiet) << quiet.error();
    ASSERT_EQ(quiet->exit_code, 0);
    for (const char* name : program_files) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(uninstall_value(L"InstallLocation"), folder.wstring());
    EXPECT_EQ(uninstall_value(L"DisplayName"), L"Quillmar");
    EXPECT_TRUE(fs::exists(start_menu_entry()));
    EXPECT_EQ(uninstall_value(L"UninstallString"),
              L"\"" + (folder / "uninstall.exe").wstring() + L"\"");

    win::Handle program;
    if (has_display()) {
        write_test_settings(system);
        // Over the existing install, as an update runs it: the program the
        // update ended starts again.
        auto passive = system.run_process(installer, {"/passive", target});
        ASSERT_TRUE(passive) << passive.error();
        EXPECT_EQ(passive->exit_code, 0);
        EXPECT_TRUE(fs::exists(folder / "quillmar.exe"));
        program = wait_for_program(folder / "quillmar.exe", std::chrono::seconds(40));
        ASSERT_TRUE(program.valid()) << "the program did not start again";
    }

    // The uninstaller runs from a copy of itself and ends at once.
    auto removed = system.run_process(folder / "uninstall.exe", {"/S"});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->exit_code, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(folder) && std::chrono::steady_clock::now() < end) Sleep(100);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(uninstall_value(L"InstallLocation"), std::nullopt);
    EXPECT_FALSE(fs::exists(start_menu_entry()));
    if (program.valid()) {
        // Asked to quit by the uninstaller, it ended as a Quit ends it.
        ASSERT_EQ(WaitForSingleObject(program.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 255;
        GetExitCodeProcess(program.get(), &code);
        EXPECT_EQ(code, 0u);
    }
}

TEST(QuillmarInstaller, TheUninstallerChangesNothingWhileTheProgramDoesNotEnd) {
    WindowsSystem system;
    fs::path build = system.current_exe()->parent_path();
    fs::path folder = system.temp_dir() / ("quillmar-busy-" + std::to_string(GetCurrentProcessId()));
    auto quiet = system.run_process(build / QUILLMAR_INSTALLER_NAME, {"/quiet", "/D=" + win::narrow(folder.wstring())});
    ASSERT_TRUE(quiet) << quiet.error();
    ASSERT_EQ(quiet->exit_code, 0);

    // A process that holds the program's instance mutex and hears no quit request.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder{};
    std::wstring line = win::quote_argument((build / QUILLMAR_PROBE).wstring()) + L" hold Local\\Quillmar-singleton 120";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &holder))
        << win::last_error_text();
    win::Handle holder_process(holder.hProcess), holder_thread(holder.hThread);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        win::Handle held(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Quillmar-singleton"));
        if (held.valid()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the holder did not take the mutex";
        Sleep(50);
    }

    // In place (no copy of itself), so its exit code is the test's to read.
    auto refused = system.run_process(folder / "uninstall.exe", {"/S", "_?=" + win::narrow(folder.wstring())});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->exit_code, 2);
    for (const char* name : program_files) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(uninstall_value(L"InstallLocation"), folder.wstring());
    EXPECT_TRUE(fs::exists(start_menu_entry()));

    TerminateProcess(holder_process.get(), 0);
    WaitForSingleObject(holder_process.get(), 10000);
    auto removed = system.run_process(folder / "uninstall.exe", {"/S"});
    ASSERT_TRUE(removed) << removed.error();
    end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(folder) && std::chrono::steady_clock::now() < end) Sleep(100);
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace quillmar
