#pragma once
// The app handle every part of the core works through: the ports of the
// host, the compiled configuration, the shared state, the once-set paths and
// the task executor. One per process in the program; each test makes its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "ports/audio.h"
#include "ports/framework.h"
#include "ports/http.h"
#include "ports/png.h"
#include "ports/shortcuts.h"
#include "ports/speech_recognizer.h"
#include "ports/system.h"
#include "shell/app_state.h"
#include "util/once.h"
#include "util/threads.h"

namespace quillmar {

struct Ports {
    Framework& framework;
    GlobalShortcuts& shortcuts;
    AudioInput& audio;
    System& system;
    HttpClient& http;
    PngEncoder& png;
    RecognizerLoader& recognizers;
};

// Paths the set-up step sets once (the log path is process-wide: see
// util/log.h), and the text of an interrupted session that the set-up step
// recovers and the first "recovered_session" takes.
struct OnceSetPaths {
    OnceSlot<std::filesystem::path> session_file;
    OnceSlot<std::filesystem::path> history_file;
    Guarded<std::optional<std::string>> recovered_text;
};

// How a feature tells the layers above it that something happened, without
// including them: the wiring connects each hook (connect_app_hooks in
// wiring/run_app.h) before any thread starts; an empty one is skipped.
struct AppHooks {
    // A dictation's `text` reached the focused application, `duration_ms`
    // after the recording stopped. Called on the finishing thread, before
    // the pages hear "typed".
    std::function<void(const std::string& text, std::uint64_t duration_ms)> dictation_delivered;
    // Another shortcut text was saved; called on the thread that saved it.
    std::function<void(const std::string& shortcut)> shortcut_saved;
};

class App {
public:
    App(Ports ports, AppContext context) : ports(ports), context(std::move(context)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Framework& framework() { return ports.framework; }
    System& system() { return ports.system; }

    // Broadcast to every page; a failure to emit is dropped.
    void emit(const std::string& event, const std::string& payload_json) {
        (void)ports.framework.emit(event, payload_json);
    }

    Ports ports;
    AppContext context;
    AppState state;
    OnceSetPaths paths;
    // The version whose installer was started, serialising installs: the
    // program is ending then, and no later check starts a second installer.
    Guarded<std::optional<std::string>> started_installer;
    // Whether the log already says that the telemetry identity's sealed
    // secret could not be opened.
    std::atomic<bool> identity_locked_logged{false};
    AppHooks hooks;
    TaskRunner tasks;
};

// The shared state of the app.
inline AppState& app_state(App& app) { return app.state; }

// The local application-data folder of the app identifier, which holds the
// log, the history, the session files, the identity file and the models;
// none when the known folder cannot be resolved.
inline std::optional<std::filesystem::path> local_data_dir(App& app) {
    auto local = app.system().known_folder(KnownFolder::local_app_data);
    if (!local) return std::nullopt;
    return *local / app.context.identifier;
}

}  // namespace quillmar
