#pragma once
// The dictation history "dictation-history.jsonl": one compact JSON `Entry`
// per line, oldest first, guarded by one process-wide lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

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

}  // namespace quillmar
