#pragma once
// What the installer asks of the system through our setup helper: whether
// the Visual C++ runtime that the webview library needs is present, fetching
// and running Microsoft's redistributable, and starting the installed
// program as the user who is logged on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillmar {

namespace fs = std::filesystem;

class HttpClient;

// libwebview.dll (a Visual Studio build) needs these; a fresh Windows lacks them.
inline const std::vector<std::string> visual_cpp_runtime_dlls = {"MSVCP140.dll", "VCRUNTIME140.dll",
                                                                 "VCRUNTIME140_1.dll"};
// Microsoft's own permanent address of the current x64 redistributable.
inline constexpr const char* visual_cpp_runtime_url = "https://aka.ms/vs/17/release/vc_redist.x64.exe";

// The names the system folder has no loadable DLL of.
std::vector<std::string> missing_system_dlls(const std::vector<std::string>& names);

// Fetches an https address into `file` (replaced); a failure leaves no file.
Status download_to_file(HttpClient& http, const std::string& url, const fs::path& file);

// How fetching and running the redistributable ended; the values are the
// setup helper's exit codes.
enum class RuntimeInstall { installed = 0, not_downloaded = 2, refused = 3, failed = 4 };
struct RuntimeInstallOutcome {
    RuntimeInstall result;
    std::string text;  // one line for the user
};

// Downloads the redistributable from `url` into `file`, runs it only when
// Microsoft signed it (it asks for elevation itself) and waits for it, then
// checks the runtime again. `file` is gone afterwards in every case.
RuntimeInstallOutcome install_visual_cpp_runtime(HttpClient& http, const std::string& url, const fs::path& file);

// "a, b, c".
std::string joined(const std::vector<std::string>& names);

// Runs a program through the shell (which asks for elevation when its
// manifest wants it) and waits for it: its exit code, or why it did not run
// ("declined" when the user refused the elevation).
Result<std::uint32_t> run_and_wait(const fs::path& program, const std::vector<std::string>& arguments);

// Starts a program unelevated as the logged-on user: from an elevated
// process through the desktop's shell (Explorer runs it for us), else
// directly. Does not wait.
Status start_as_user(const fs::path& program, const std::vector<std::string>& arguments = {});

}  // namespace quillmar
