#pragma once
// The dictation history "dictation-history.jsonl": one compact JSON `Entry`
// per line, oldest first, guarded by one process-wide lock.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ui_message.h"
#include "util/result.h"
#include "util/time.h"

namespace quillmar {

class App;

struct Entry {
    std::string ts;
    std::string text;
    std::uint64_t n = 0;
    bool operator==(const Entry&) const = default;
};

Entry make_entry(std::string text, SystemTime when);

// {"n":…,"text":…,"ts":…} and a line feed: the line form of the file.
std::string history_line(const Entry& entry);

// Reads one line: an object (any key order, unknown keys skipped) or an
// array [ts, text, n].
Result<Entry, std::string> parse_history_entry(std::string_view line);

// Held by the writer, the listing and the deletion.
std::mutex& history_lock();

// Appends the entry when the history path is set; failures are ignored.
void append_history_entry(App& app, const Entry& entry);

// The newest 50 readable entries, newest first. Unreadable lines are skipped;
// every failure shrinks the answer, none is reported.
std::vector<Entry> list_history(App& app);
// [{"ts":…,"text":…,"n":…},…] as the page receives the listing.
std::string history_list_json(const std::vector<Entry>& entries);

// Drops every line whose entry has exactly this `ts`; all other lines are
// kept as they are. A missing file or an unset path is success.
Result<void, UiMessage> delete_history(App& app, std::string_view ts);

inline constexpr std::int64_t history_keep_seconds = 604800;
inline constexpr std::size_t history_keep_lines = 1000;

// Start-up pruning: keeps the first 1000 readable lines of the last seven
// days before `now`, and leaves the file untouched when nothing is dropped.
void prune_history(const std::filesystem::path& path, SystemTime now);

}  // namespace quillmar
