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

#include "platform/framework.h"
#include "shell/app_state.h"
#include "util/result.h"

namespace quillmar {

class App;

inline constexpr const char* session_file_name = "session-in-progress.txt";
// The name before the files were renamed; read once when the current one is absent.
inline constexpr const char* old_session_file_name = "sessao-em-andamento.txt";
inline constexpr const char* recovered_session_file_name = "session-recovered.txt";
inline constexpr const char* history_file_name = "dictation-history.jsonl";

WindowSpec overlay_window_spec();
TraySpec tray_spec(const std::string& shortcut);

// `arguments` are the command line, program path first. An error (only a
// failed tray icon) ends the program.
Status app_setup(App& app, const std::vector<std::string>& arguments);

// Deletes the session file at `path` and, when its trimmed text is not
// empty, keeps that text in "session-recovered.txt" beside it and in `slot`.
void recover_session(std::optional<std::string>& slot, const std::filesystem::path& path,
                     std::string_view text);

}  // namespace quillmar
