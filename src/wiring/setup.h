#pragma once
// The set-up step: runs once on the main thread when the event loop starts,
// before any command or shortcut. It opens the log, prepares the session
// file, starts the background tasks and threads, relaunches elevated when
// needed, prunes the history, recovers an interrupted session's text,
// creates the overlay and puts the tray icon in place.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/framework.h"
#include "shell/app_state.h"
#include "util/result.h"

namespace quillmar {

class App;

inline constexpr const char* history_file_name = "dictation-history.jsonl";

WindowSpec overlay_window_spec();
TraySpec tray_spec(const std::string& shortcut);

// `arguments` are the command line, program path first. An error (only a
// failed tray icon) ends the program.
Status app_setup(App& app, const std::vector<std::string>& arguments);

}  // namespace quillmar
