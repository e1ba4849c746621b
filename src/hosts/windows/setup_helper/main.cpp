// quillmar-setup-helper: the installer's hands for what NSIS cannot do by
// itself. It runs from the installer's temporary folder and answers through
// its exit code and one line on stdout:
//   runtime-check              0 the Visual C++ runtime is there; 1 not (the line names what is missing)
//   runtime-install FILE [URL] downloads Microsoft's redistributable (from Microsoft's address, or URL:
//                              https only) into FILE, checks that Microsoft signed it, runs it and
//                              waits: 0 installed; 2 not downloaded; 3 refused (signature); 4 its
//                              installer failed or was declined. FILE is gone afterwards.
//   verify FILE                0 signed by Microsoft; 3 not (the line says why)
//   start-as-user PROGRAM [ARGS...]  starts PROGRAM unelevated as the logged-on user: 0 started, 1 not
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hosts/windows/authenticode.h"
#include "hosts/windows/setup_support.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/winhttp_client.h"
#include "util/io.h"

namespace {

using namespace quillmar;

int say(int code, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return code;
}

int runtime_check() {
    auto missing = missing_system_dlls(visual_cpp_runtime_dlls);
    if (missing.empty()) return say(0, "the Visual C++ runtime is installed");
    return say(1, "missing: " + joined(missing));
}

int verify(const fs::path& file) {
    auto verified = verify_microsoft_signature(file);
    if (!verified) return say(3, "refused " + path_text(file.filename()) + ": " + verified.error());
    return say(0, path_text(file.filename()) + " is signed by Microsoft");
}

int runtime_install(const fs::path& file, const std::string& url) {
    WinHttpClient http("Quillmar setup");
    auto outcome = install_visual_cpp_runtime(http, url, file);
    return say(static_cast<int>(outcome.result), outcome.text);
}

int start(const fs::path& program, const std::vector<std::string>& arguments) {
    auto started = start_as_user(program, arguments);
    if (!started) return say(1, "could not start " + path_text(program) + ": " + started.error());
    return say(0, "started " + path_text(program.filename()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    auto is = [&](const wchar_t* command, std::size_t operands) {
        return args.size() == operands + 1 && args[0] == command;
    };
    if (is(L"runtime-check", 0)) return runtime_check();
    if (is(L"runtime-install", 1)) return runtime_install(fs::path(args[1]), visual_cpp_runtime_url);
    if (is(L"runtime-install", 2)) return runtime_install(fs::path(args[1]), win::narrow(args[2]));
    if (is(L"verify", 1)) return verify(fs::path(args[1]));
    if (args.size() >= 2 && args[0] == L"start-as-user") {
        std::vector<std::string> rest;
        for (std::size_t i = 2; i < args.size(); ++i) rest.push_back(win::narrow(args[i]));
        return start(fs::path(args[1]), rest);
    }
    return say(64, "usage: quillmar-setup-helper runtime-check | runtime-install FILE [URL] | verify FILE | "
                   "start-as-user PROGRAM [ARGS...]");
}
