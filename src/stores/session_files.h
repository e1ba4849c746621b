#pragma once
// The session files in the data folder. While a recording goes on, each
// recognised part is appended to the session file, so that a crash or a
// power cut loses none of it; the next start recovers what an interrupted
// session left there. Any thread: appends and removal take turns.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

class App;

inline constexpr const char* session_file_name = "session-in-progress.txt";
// The name before the files were renamed; read once when the current one is absent.
inline constexpr const char* old_session_file_name = "sessao-em-andamento.txt";
inline constexpr const char* recovered_session_file_name = "session-recovered.txt";

// Appends the text and one space to the session file, when its path is
// set. Given `still_current`, only when it answers true, asked in turn with
// remove_session_file: a text that was current is never appended after a
// removal that came later.
void append_session_text(App& app, const std::string& text,
                         const std::function<bool()>& still_current = {});
// Deletes the session file, when its path is set; errors are ignored.
void remove_session_file(App& app);
// Logs the first session-file write failure of the process only.
void report_session_write_failure(const std::filesystem::path& path, const std::string& error);
// Tests start each case as a fresh process would.
void reset_session_write_failure_for_tests();

// Deletes the session file at `path` and, when its trimmed text is not
// empty, keeps that text in "session-recovered.txt" beside it and in `slot`.
void recover_session(std::optional<std::string>& slot, const std::filesystem::path& path,
                     std::string_view text);
// The start's recovery: the text an interrupted session left in the session
// file (or in the file of the name before the rename) goes to
// "session-recovered.txt" and to the app's recovered text.
void recover_interrupted_session(App& app);

}  // namespace quillmar
