#include "commands/history.h"

#include "shell/app.h"
#include "util/json.h"
#include "util/utf.h"

namespace quillmar {

Entry make_entry(std::string text, SystemTime when) {
    Entry entry;
    entry.ts = rfc3339_utc(when);
    entry.n = utf16_length(text);
    entry.text = std::move(text);
    return entry;
}

std::string history_line(const Entry& entry) {
    std::string line = "{\"n\":" + std::to_string(entry.n) + ",\"text\":";
    append_json_quoted(line, entry.text);
    line += ",\"ts\":";
    append_json_quoted(line, entry.ts);
    line += "}\n";
    return line;
}

Result<Entry, std::string> parse_history_entry(std::string_view line) {
    static constexpr FieldSpec fields[] = {
        {"ts", FieldType::string, true},
        {"text", FieldType::string, true},
        {"n", FieldType::u64, true},
    };
    auto node = parse_json(line);
    if (!node) return fail(std::move(node).error());
    auto record = read_record(*node, "Entry", fields);
    if (!record) return fail(std::move(record).error());
    return Entry{record->string(0), record->string(1), record->u64(2)};
}

std::mutex& history_lock() {
    static std::mutex lock;
    return lock;
}

void append_history_entry(App& app, const Entry& entry) {
    std::lock_guard lock(history_lock());
    const auto* path = app.paths.history_file.get();
    if (!path) return;
    (void)append_file(*path, history_line(entry));
}

}  // namespace quillmar
