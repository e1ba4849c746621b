#pragma once
// Which plug-in commands the pages may call. The grant is resolved at build
// time into one list of allowed commands, each for the windows "main" and
// "overlay" and for pages of the app's own origin only. The app's own commands
// stand in no table.

#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillmar {

// The allowed plug-in commands ("plugin:window|minimize" ...), sorted.
std::span<const std::string_view> allowed_plugin_commands();

// The window labels that the grant names.
std::span<const std::string_view> permitted_windows();

// Checked by the hosts before a command runs. `local` is true when the call
// comes from a page of the app's own origin. Fails with the framework's text
// "Command <name> not allowed by ACL".
Result<void> check_command_permission(std::string_view command, std::string_view window_label, bool local);

}  // namespace quillmar
