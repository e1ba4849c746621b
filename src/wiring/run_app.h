#pragma once
// Process start: the panic hook, the single instance (a second start wakes
// the running instance's main panel and ends with 0), the shared state, the
// compiled configuration built on a thread with a large stack, and the event
// loop until exit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/app.h"
#include "util/threads.h"

namespace quillmar {

inline constexpr const char* single_instance_mutex_name = "Local\\Quillmar-singleton";
inline constexpr const char* show_panel_event_name = "Local\\Quillmar-show-panel";
inline constexpr std::uint64_t instance_wait_ms = 400;
// The copy started by an elevated relaunch waits longer for the old one to end.
inline constexpr std::uint64_t instance_wait_settings_ms = 5000;
inline constexpr std::uint64_t instance_retry_ms = 150;
inline constexpr std::size_t context_thread_stack_bytes = 0x800000;

// Arguments as text, the program path first: true when one equals
// "--settings" exactly.
bool has_settings_flag(const std::vector<std::string>& arguments);

// True when this process now holds the single-instance mutex (also when the
// mutex cannot be created at all); false after `timeout_ms` of retries.
bool acquire_single_instance(System& system, std::uint64_t timeout_ms,
                             const Sleeper& sleep = sleep_for_real);

// Thread body: shows the main panel once per signal of the show-panel event,
// for the life of the process.
void show_panel_listener(App& app);

// Shows, unminimizes and focuses the "main" window when it exists; each
// request's error is dropped. Main thread.
void show_main_window(App& app);

// Thread body of the configuration thread.
AppContext context_creation_thread();

// Flushes the standard streams and ends the process at once with `code`,
// without waiting for other threads or running destructors.
[[noreturn]] void end_process_now(int code);

struct RunAppOptions {
    Sleeper sleep = sleep_for_real;
    std::function<AppContext()> make_context = context_creation_thread;
    // Given the event loop's exit code while the app still exists. The
    // program ends there; a test that runs the whole app in its own process
    // lets run_app return instead.
    std::function<void(int)> end_process = end_process_now;
};

// Connects the app's hooks to the features that listen: a delivered
// dictation goes into the history and the usage report, a saved shortcut
// onto the tray icon.
void connect_app_hooks(App& app);

// The whole entry of the program, given the host's ports and the command
// line. When the event loop ends, the process ends with its exit code
// (through `end_process`). Answers 0 for a second instance and 101 when the
// configuration could not be built.
int run_app(Ports ports, const std::vector<std::string>& arguments,
            const RunAppOptions& options = {});

}  // namespace quillmar
