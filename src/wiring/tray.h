#pragma once
// The tray icon's click and menu handlers and the window-event handler of
// every window. Main thread. The program lives in the notification area:
// closing the main panel only hides it, and only "Quit" ends the program.

#include <string>

#include "ports/framework.h"

namespace quillmar {

class App;

inline constexpr const char* tray_item_settings = "settings";
inline constexpr const char* tray_item_quit = "quit";

// "Quillmar — " and the shortcut text: what the tray icon says.
std::string tray_tooltip(const std::string& shortcut);
// Puts the tooltip of a new shortcut text on the tray icon (any thread);
// without a tray icon nothing happens.
void show_shortcut_in_tray(App& app, const std::string& shortcut);

// A released left button shows the main panel; every other tray event is
// ignored.
void on_tray_click(App& app, MouseButton button, ButtonState state);
// "quit" ends the event loop with 0, "settings" shows the main panel.
void on_tray_menu(App& app, const std::string& item_id);
// For "main" only: a close request hides it instead, and a maximized panel
// returns to its normal size.
void on_main_window_event(App& app, const std::string& label, WindowEvent event);

}  // namespace quillmar
