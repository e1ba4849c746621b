/*
 * Decides whether a command called by a page may run. One constant list of plug-in commands and
 * one of window labels make up the grant, and check_command_permission tests a call against both.
 * The two accessors expose the same arrays, so what they list and what the check accepts cannot
 * drift apart. The command list must stay in ascending byte order, since an entry out of place
 * could be missed by the search.
 */
#include "config/permissions.h"

#include <algorithm>

namespace quillmar {

namespace {

// The resolved grant: the default sets of the core plug-ins, the window
// controls of the title bar, the event commands, the process restart and the
// updater's default set. Nothing of the global-shortcut plug-in. Sorted for the
// binary search.
constexpr std::string_view allowed[] = {
    // app
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    // event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

// The list above holds for both labels alike, so a label added here gains the whole grant.
constexpr std::string_view windows[] = {"main", "overlay"};

}  // namespace

// The span views an array with static storage, so it stays valid for the program's life and the
// caller frees nothing.
std::span<const std::string_view> allowed_plugin_commands() { return allowed; }

std::span<const std::string_view> permitted_windows() { return windows; }

// From a local page, a command without the "plugin:" prefix passes whatever the window label is.
// "plugin:window|minimize" from "main" passes, while "plugin:window|destroy" from "main" fails
// because it has no entry. With local false, the three of them fail. The refusal names the command
// but not which of the conditions was missed.
Result<void> check_command_permission(std::string_view command, std::string_view window_label, bool local) {
    // A page from another origin gets no command at all; the app's own commands
    // need no entry; a plug-in command needs one for the calling window.
    if (local && !command.starts_with("plugin:")) return {};
    // With two labels a linear search is enough, so this array needs no order, unlike the command
    // list.
    bool window_known = std::find(std::begin(windows), std::end(windows), window_label) != std::end(windows);
    // The match is on the whole name, case included. In the sorted list a name stands before
    // longer names that begin with it, as "plugin:tray|set_icon" stands before
    // "plugin:tray|set_icon_as_template".
    if (local && window_known && std::binary_search(std::begin(allowed), std::end(allowed), command)) return {};
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace quillmar
