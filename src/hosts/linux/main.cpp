// The `quillmar` program on a Linux desktop (X11): the Linux host's ports
// handed to the core's `run_app`.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/curl/curl_http.h"
#include "adapters/libpng/png_encoder.h"
#include "gtk_framework.h"
#include "linux_system.h"
#include "pulse_audio.h"
#include "voice/sherpa_recognizer.h"
#include "wiring/run_app.h"
#include "x11_shortcuts.h"

int main(int argc, char** argv) {
    using namespace quillmar;
    // Settings, history, the session texts and the identity file are the
    // user's alone.
    umask(077);

    // The copy is taken before init_gtk, which receives argc and argv by address and so may change
    // them; run_app gets the command line as it was at entry.
    std::vector<std::string> arguments(argv, argv + argc);
    if (!init_gtk(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "quillmar: cannot open the X display%s%s; Quillmar needs an X11 session "
                     "(scripts/run.sh starts one under Xvfb when there is none)\n",
                     display ? " " : " (DISPLAY is not set)", display ? display : "");
        return 1;
    }
    auto shortcuts = X11Shortcuts::create();
    if (!shortcuts) {
        std::fprintf(stderr, "quillmar: %s\n", shortcuts.error().c_str());
        return 1;
    }

    GtkFramework framework(embedded_web_content());
    // The poster holds a reference to framework, so framework has to be declared before system:
    // locals are destroyed in reverse order, and the reference stays valid for as long as system
    // exists.
    LinuxSystem system([&framework](std::function<void()> task) { return framework.post(std::move(task)); });
    system.avoid_key_grabs((*shortcuts)->key_grabs());
    PulseAudioInput audio;
    CurlHttpClient http;
    LibPngEncoder png;
    auto check_program = model_check_program(system);
    // When no path for the check program is found, the bare name is handed over instead, so the
    // loader is still built and startup goes on.
    SherpaRecognizerLoader recognizers(system, check_program ? *check_program : "quillmar-model-check");

    // The adapters are locals of main and stay alive until run_app has returned.
    Ports ports{framework, **shortcuts, audio, system, http, png, recognizers};
    return run_app(ports, arguments);
}
