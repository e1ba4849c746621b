#include "wiring/tray.h"

#include "shell/app.h"
#include "util/log.h"
#include "wiring/run_app.h"

namespace quillmar {

std::string tray_tooltip(const std::string& shortcut) { return "Quillmar \u2014 " + shortcut; }

void show_shortcut_in_tray(App& app, const std::string& shortcut) {
    Framework& framework = app.framework();
    auto update = [&framework, text = tray_tooltip(shortcut)] { (void)framework.set_tray_tooltip(text); };
    if (framework.on_main_thread())
        update();
    else
        (void)framework.post(std::move(update));
}

void on_tray_click(App& app, MouseButton button, ButtonState state) {
    if (button == MouseButton::left && state == ButtonState::up) show_main_window(app);
}

void on_tray_menu(App& app, const std::string& item_id) {
    if (item_id == tray_item_quit)
        app.framework().exit(0);
    else if (item_id == tray_item_settings)
        show_main_window(app);
}

void on_main_window_event(App& app, const std::string& label, WindowEvent event) {
    if (label != "main") return;
    Framework& framework = app.framework();
    switch (event) {
        case WindowEvent::close_requested: {
            auto kept = framework.prevent_close(label);
            if (!kept) panic("could not keep the main window open: " + kept.error());
            (void)framework.hide_window(label);
            break;
        }
        case WindowEvent::resized: {
            auto maximized = framework.is_window_maximized(label);
            if (maximized && *maximized) (void)framework.unmaximize_window(label);
            break;
        }
        default: break;
    }
}

}  // namespace quillmar
