#include "stores/session_files.h"

#include <atomic>
#include <mutex>

#include "shell/app.h"
#include "util/io.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf.h"

namespace quillmar {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> session_write_failed{false};

// Orders the appends with the deletions of the session file, so that the
// text of an ended recording cannot reach the file of the next one.
std::mutex session_file_mutex;

// The text of a session file that a crash or a full disk may have cut
// short: a character torn at the end is dropped, any other byte that is not
// UTF-8 becomes U+FFFD, and every other word is kept.
std::string recoverable_text(std::string_view bytes) {
    std::size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        auto c = static_cast<unsigned char>(bytes[lead - 1]);
        std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        if (bytes.size() - (lead - 1) < length) bytes = bytes.substr(0, lead - 1);
    }
    return utf8_lossy(bytes);
}

}  // namespace

void report_session_write_failure(const fs::path& path, const std::string& error) {
    if (session_write_failed.exchange(true)) return;
    append_log(fill("session recovery stopped writing to {}: {}", {path_text(path), error}));
}

void reset_session_write_failure_for_tests() {
    session_write_failed.store(false);
}

void append_session_text(App& app, const std::string& text,
                         const std::function<bool()>& still_current) {
    std::lock_guard lock(session_file_mutex);
    if (still_current && !still_current()) return;
    const fs::path* path = app.paths.session_file.get();
    if (!path) return;
    auto written = append_file(*path, text + " ");
    if (!written) report_session_write_failure(*path, written.error().text);
}

void remove_session_file(App& app) {
    std::lock_guard lock(session_file_mutex);
    if (const fs::path* path = app.paths.session_file.get()) (void)remove_file(*path);
}

void recover_session(std::optional<std::string>& slot, const fs::path& path, std::string_view text) {
    std::string trimmed = trim_unicode_space(text);
    if (!trimmed.empty()) {
        // The copy is on the disk before the interrupted file goes: a crash
        // in between leaves the text in one of them. A copy that cannot be
        // written leaves the interrupted file in place.
        fs::path copy = path.parent_path() / recovered_session_file_name;
        auto written = replace_file(copy, with_extension(copy, "txt.tmp"), trimmed);
        slot = std::move(trimmed);
        if (!written) return;
    }
    (void)remove_file(path);
}

void recover_interrupted_session(App& app) {
    const fs::path* session = app.paths.session_file.get();
    if (!session) return;
    std::optional<std::string> recovered;
    if (auto bytes = read_file_bytes(*session)) {
        recover_session(recovered, *session, recoverable_text(*bytes));
    } else {
        fs::path old = session->parent_path() / old_session_file_name;
        if (auto old_bytes = read_file_bytes(old)) {
            append_log(fill("session recovered from the pre-rename {} \u2014 the next recording writes {}",
                            {path_text(old), session_file_name}));
            recover_session(recovered, old, recoverable_text(*old_bytes));
        }
    }
    if (!recovered) return;
    append_log(fill("recovered {} characters from an interrupted session", {to_text(char_count(*recovered))}));
    auto lock = app.paths.recovered_text.lock();
    *lock = std::move(recovered);
}

}  // namespace quillmar
