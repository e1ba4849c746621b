/*
 * Takes the program from its command line to its exit code. It first settles which instance may
 * run, then creates the shared app object, connects hooks and handlers to it, builds the
 * configuration on a separate thread and hands control to the framework's event loop. The handlers
 * hold references to the app and the arguments, so both must stay in place until the loop has
 * ended. A second instance leaves before any of this state exists, after signalling the first to
 * show its panel.
 */
#include "wiring/run_app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands/dispatcher.h"
#include "services/telemetry.h"
#include "shell/app.h"
#include "stores/history.h"
#include "util/log.h"
#include "util/threads.h"
#include "voice/recording.h"
#include "wiring/setup.h"
#include "wiring/tray.h"

namespace quillmar {

void end_process_now(int code) {
    // std::_Exit need not write out buffered output, so both streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool has_settings_flag(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments)
        if (argument == "--settings") return true;
    return false;
}

bool acquire_single_instance(System& system, std::uint64_t timeout_ms, const Sleeper& sleep) {
    std::uint64_t waited = 0;
    while (true) {
        switch (system.create_instance_mutex(single_instance_mutex_name)) {
            case InstanceMutex::failed:  // run as if alone
            case InstanceMutex::acquired:
                return true;
            case InstanceMutex::already_exists:
                break;
        }
        // The time is checked before each pause, so the wait is rounded up to whole steps. A
        // timeout of 400 ms with 150 ms steps makes four tries and sleeps 450 ms.
        if (waited >= timeout_ms) return false;
        sleep(std::chrono::milliseconds(instance_retry_ms));
        waited += instance_retry_ms;
    }
}

void show_main_window(App& app) {
    Framework& framework = app.framework();
    if (!framework.has_window("main")) return;
    (void)framework.show_window("main");
    (void)framework.unminimize_window("main");
    (void)framework.focus_window("main");
}

void show_panel_listener(App& app) {
    auto signal = app.system().create_show_panel_signal(show_panel_event_name);
    // Window work is posted to the framework instead of done on this waiting thread. The loop, and
    // with it the thread, ends when a wait answers false.
    if (!signal) return;
    while (signal->wait()) (void)app.framework().post([&app] { show_main_window(app); });
}

AppContext context_creation_thread() {
    return build_app_context(build_deployment_settings());
}

void connect_app_hooks(App& app) {
    // The history entry is stamped with the time of delivery, not with the start of the dictation.
    app.hooks.dictation_delivered = [&app](const std::string& text, std::uint64_t duration_ms) {
        append_history_entry(app, make_entry(text, std::chrono::system_clock::now()));
        report_dictation_completed(app, duration_ms);
    };
    app.hooks.shortcut_saved = [&app](const std::string& shortcut) { show_shortcut_in_tray(app, shortcut); };
}

int run_app(Ports ports, const std::vector<std::string>& arguments, const RunAppOptions& options) {
    install_panic_hook();
    mark_main_thread();

    bool open_settings = has_settings_flag(arguments);
    std::uint64_t timeout = open_settings ? instance_wait_settings_ms : instance_wait_ms;
    if (!acquire_single_instance(ports.system, timeout, options.sleep)) {
        (void)ports.system.signal_show_panel(show_panel_event_name);
        return 0;
    }

    // The app starts with an empty context so that hooks and handlers can refer to it already; the
    // real one is moved in below, before the framework is built.
    App app(ports, AppContext{});
    connect_app_hooks(app);
    // The plug-in's one handler; the set-up step registers the shortcut itself.
    ports.shortcuts.set_handler([&app](const Shortcut& shortcut, ShortcutState state) {
        on_shortcut(app, shortcut, state);
    });
    FrameworkHandlers handlers;
    handlers.setup = [&app, &arguments] {
        auto ready = app_setup(app, arguments);
        if (!ready) panic("failed to start Quillmar: " + ready.error());
    };
    handlers.window_event = [&app](const std::string& label, WindowEvent event) {
        on_main_window_event(app, label, event);
    };
    handlers.invoke = [&app](const Invocation& invocation, InvokeReply reply) {
        dispatch_invoke(app, invocation, std::move(reply));
    };
    handlers.tray_click = [&app](MouseButton button, ButtonState state) { on_tray_click(app, button, state); };
    handlers.tray_menu = [&app](const std::string& item) { on_tray_menu(app, item); };

    std::optional<AppContext> context;
    bool panicked = false;
    // The thread writes into this frame's `context` and `panicked` by reference, so the call has
    // to have finished with both before they are read below.
    auto started = run_on_thread_with_stack(
        context_thread_stack_bytes, [&] { context.emplace(options.make_context()); }, panicked);
    if (!started) panic("unable to create thread with 8MiB stack");
    if (panicked || !context) {
        std::fputs("the generated context panicked during creation\n", stderr);
        std::fflush(stderr);
        return 101;
    }
    app.context = std::move(*context);

    auto built = ports.framework.build(app.context);
    if (!built) panic("failed to start Quillmar: " + built.error());
    int code = ports.framework.run(std::move(handlers));
    // A model download may still be running, the finishing thread typing or
    // the shortcut retries waiting, all of them working on `app`: Quit ends
    // the process here instead of waiting for them or letting them outlive it.
    options.end_process(code);
    // Reached only when a replaced end_process returns, because the default one never does.
    return code;
}

}  // namespace quillmar
