// The NSIS installer under Wine: a quiet install, a passive one over it (the
// updater's mode; its progress window needs a display), then the
// uninstaller, which leaves nothing behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_system.h"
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

    if (has_display()) {
        // Over the existing install, as an update runs it.
        auto passive = system.run_process(installer, {"/passive", target});
        ASSERT_TRUE(passive) << passive.error();
        EXPECT_EQ(passive->exit_code, 0);
        EXPECT_TRUE(fs::exists(folder / "quillmar.exe"));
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
}

}  // namespace
}  // namespace quillmar
