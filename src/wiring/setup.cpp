/*
 * Brings the app up once the framework calls its set-up step, and describes the overlay window and
 * the tray icon. The log opens first, because later steps report their failures to it. The
 * elevation check comes before the history, the overlay, the shortcut and the tray, so an instance
 * that hands over to an elevated copy creates none of them. Slow or endless work goes to tasks and
 * threads, and most failures are logged or dropped; a tray failure is returned to the caller.
 */
#include "wiring/setup.h"

#include <chrono>

#include "commands/elevation.h"
#include "services/model.h"
#include "services/telemetry.h"
#include "services/updater.h"
#include "shell/app.h"
#include "stores/history.h"
#include "stores/session_files.h"
#include "stores/settings.h"
#include "util/io.h"
#include "util/log.h"
#include "util/text.h"
#include "util/threads.h"
#include "util/utf.h"
#include "voice/recording.h"
#include "voice/shortcut.h"
#include "wiring/run_app.h"
#include "wiring/tray.h"

namespace quillmar {

namespace {

void open_log(App& app) {
    // Without a data directory the log goes to a "Quillmar" folder under the temporary directory,
    // so there is still a file to read.
    fs::path folder = local_data_dir(app).value_or(app.system().temp_dir() / "Quillmar");
    if (!make_directories(folder)) return;  // lines then go to the error stream only
    set_log_path(folder / "quillmar.log");
    append_log("===== Quillmar " + app.context.version + " started =====");
}

void prepare_session_file(App& app) {
    auto folder = local_data_dir(app);
    if (!folder) {
        append_log("no data directory: session recovery is OFF (unknown path)");
        return;
    }
    auto created = make_directories(*folder);
    if (!created) {
        append_log(fill("could not create {}: session recovery is OFF ({})",
                        {path_text(*folder), created.error().text}));
        return;
    }
    // The path is set only once its folder exists; on both early returns above it stays unset,
    // which is how recovery is left off.
    app.paths.session_file.set(*folder / session_file_name);
}

// Answers true when this instance is to end: an elevated copy has started.
bool relaunch_when_not_elevated(App& app) {
    // A relaunch needs both conditions: this process is not elevated, and the system says that
    // input requires it. If the relaunch fails, the start goes on without elevation.
    if (is_elevated(app) || !app.system().input_needs_elevation()) return false;
    append_log("not elevated \u2014 restarting as administrator");
    auto relaunched = relaunch_elevated(app);
    if (relaunched) {
        app.framework().exit(0);
        return true;
    }
    append_log(fill("auto-elevation failed ({}), continuing unelevated", {relaunched.error().code}));
    return false;
}

void prepare_history(App& app) {
    auto folder = local_data_dir(app);
    if (!folder) return;
    (void)make_directories(*folder);
    fs::path path = *folder / history_file_name;
    app.paths.history_file.set(path);
    // No lock: no dictation can have finished yet.
    prune_history(path, std::chrono::system_clock::now());
}

void create_overlay(App& app) {
    Framework& framework = app.framework();
    // An overlay that already exists is kept as it is, without being placed again.
    if (framework.has_window("overlay")) return;
    auto built = framework.create_window(overlay_window_spec());
    if (!built) {
        append_log("failed to create the overlay: " + built.error());
        return;
    }
    place_overlay(app);
}

}  // namespace

WindowSpec overlay_window_spec() {
    WindowSpec spec;
    spec.label = "overlay";
    spec.page = "index.html?overlay=1";
    spec.title = "Quillmar";
    spec.width = 460;
    spec.height = 170;
    // Shown, hidden, placed and kept on top by the recording control; the
    // page draws on a transparent background and never takes the focus.
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.resizable = false;
    spec.maximizable = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.focusable = false;
    spec.focus = false;
    spec.shadow = false;
    spec.background_rgba = 0x00000000;
    return spec;
}

TraySpec tray_spec(const std::string& shortcut) {
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = tray_tooltip(shortcut);
    // Each entry pairs an item's identifier with its visible label.
    spec.menu = {{tray_item_settings, "Settings"}, {tray_item_quit, "Quit"}};
    spec.menu_on_left_click = false;  // the left button shows the panel
    return spec;
}

Status app_setup(App& app, const std::vector<std::string>& arguments) {
    open_log(app);
    prepare_session_file(app);
    app.tasks.spawn([&app] { send_startup_telemetry(app); });
    // Success is returned although set-up stops here: an error would make the caller panic, while
    // the exit already requested ends this instance with code 0.
    if (relaunch_when_not_elevated(app)) return {};
    prepare_history(app);
    recover_interrupted_session(app);
    app.tasks.spawn([&app] { startup_model_task(app); });
    create_overlay(app);
    Settings settings = read_settings(app);
    // Registration may pause between retries, so it has its own thread and does not hold up the
    // steps below. The lambda owns a copy of the shortcut, as `settings` is gone once this
    // function returns.
    spawn_or_panic("shortcut-registration",
                   [&app, shortcut = settings.shortcut] { register_shortcut_with_retry(app, shortcut); });
    app.tasks.spawn([&app] { periodic_update_task(app); });
    spawn_or_panic("show-panel-listener", [&app] { show_panel_listener(app); });
    if (has_settings_flag(arguments)) show_main_window(app);
    auto tray = app.framework().create_tray(tray_spec(settings.shortcut));
    if (!tray) return tray;
    return {};
}

}  // namespace quillmar
