// The `quillmar.exe` program on Windows: the Win32 host's ports handed to
// the core's `run_app`. Its DPI awareness (per-monitor v2) comes from the
// manifest in its resources (packaging/windows/quillmar.manifest), which
// applies before any code runs.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapters/webview/webview_library.h"
#include "hosts/windows/wasapi_audio.h"
#include "hosts/windows/wic_png.h"
#include "hosts/windows/win32_framework.h"
#include "hosts/windows/win32_shortcuts.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
#include "hosts/windows/winhttp_client.h"
#include "voice/sherpa_recognizer.h"
#include "wiring/run_app.h"

namespace {

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    quillmar::LocalMem<wchar_t*> words(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!words) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(quillmar::win::narrow(words.get()[i]));
    return arguments;
}

int fail_to_start(const std::string& text) {
    std::fprintf(stderr, "quillmar: %s\n", text.c_str());
    MessageBoxW(nullptr, quillmar::win::widen(text).c_str(), L"Quillmar", MB_OK | MB_ICONERROR);
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace quillmar;
    // The shell's tray and dialogs want a single-threaded apartment on the
    // thread of the windows.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The pages need the webview library beside the program; without it the
    // windows stay empty and everything else works.
    std::optional<PageSource> pages;
    if (auto library = default_webview_library_path())
        pages = PageSource{embedded_web_content(), *library};
    auto framework = Win32Framework::create(std::move(pages));
    if (!framework) return fail_to_start(framework.error());
    // The uninstaller asks a running copy to quit before it removes files.
    (*framework)->listen_for_quit_requests(quit_event_name);
    auto shortcuts = Win32Shortcuts::create();
    if (!shortcuts) return fail_to_start(shortcuts.error());

    WindowsSystem system;
    system.set_clipboard_owner((*framework)->message_window());
    WasapiAudioInput audio;
    WinHttpClient http;
    WicPngEncoder png;
    auto check_program = model_check_program(system);
    SherpaRecognizerLoader recognizers(system,
                                       check_program ? *check_program : "quillmar-model-check.exe");

    Ports ports{**framework, **shortcuts, audio, system, http, png, recognizers};
    int code = run_app(ports, command_line_arguments());
    shortcuts->reset();
    framework->reset();
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
}
