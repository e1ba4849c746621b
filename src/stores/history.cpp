#include "stores/history.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "shell/app.h"
#include "util/io.h"
#include "util/json.h"
#include "util/utf.h"

namespace quillmar {

namespace {

// The lines of a whole-file text: split at line feeds, a carriage return
// right before a line feed goes with it, a final line feed starts no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads the file line by line through an 8192-byte buffer. A line that is not
// valid UTF-8 is skipped; a read error ends the reading.
std::vector<std::string> read_utf8_lines(std::FILE* file) {
    std::vector<std::string> lines;
    std::string line;
    char buffer[8192];
    auto finish = [&](bool had_line_feed) {
        if (had_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
        if (is_valid_utf8(line)) lines.push_back(std::move(line));
        line.clear();
    };
    while (true) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        std::string_view chunk(buffer, n);
        while (!chunk.empty()) {
            auto end = chunk.find('\n');
            if (end == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, end));
            finish(true);
            chunk.remove_prefix(end + 1);
        }
        if (n < sizeof buffer) break;  // end of file or a read error
    }
    if (!line.empty()) finish(false);
    return lines;
}

fs::path temporary_beside(const fs::path& path) { return with_extension(path, "jsonl.tmp"); }

// True when the file's last byte is not a line feed: an append cut short
// left a torn line, which the next line must not be glued onto.
bool ends_inside_a_line(const fs::path& path) {
    OwnedStream file = open_read_stream(path);
    if (!file) return false;
    int last = std::fseek(file.get(), -1, SEEK_END) == 0 ? std::fgetc(file.get()) : EOF;
    return last != EOF && last != '\n';
}

}  // namespace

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
    std::string line = history_line(entry);
    if (ends_inside_a_line(*path)) line.insert(0, "\n");
    (void)append_file(*path, line);
}

std::vector<Entry> list_history(App& app) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(history_lock());
        const auto* path = app.paths.history_file.get();
        if (!path) return entries;
        OwnedStream file = open_read_stream(*path);
        if (!file) return entries;
        for (const auto& line : read_utf8_lines(file.get())) {
            auto entry = parse_history_entry(line);
            if (entry) entries.push_back(std::move(*entry));
        }
    }
    std::reverse(entries.begin(), entries.end());
    if (entries.size() > 50) entries.resize(50);
    return entries;
}

std::string history_list_json(const std::vector<Entry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += "{\"ts\":";
        append_json_quoted(out, entries[i].ts);
        out += ",\"text\":";
        append_json_quoted(out, entries[i].text);
        out += ",\"n\":" + std::to_string(entries[i].n) + "}";
    }
    out += "]";
    return out;
}

Result<void, UiMessage> delete_history(App& app, std::string_view ts) {
    std::optional<IoError> failure;
    {
        std::lock_guard lock(history_lock());
        const auto* path = app.paths.history_file.get();
        if (!path) return {};
        // Read as bytes: a line that is not UTF-8 is kept like any other
        // line that is not the entry to drop, rather than failing the delete.
        auto text = read_file_bytes(*path);
        if (!text) {
            if (text.error().not_found) return {};
            failure = std::move(text).error();
        } else {
            std::string kept;
            bool dropped = false;
            for (auto line : split_lines(*text)) {
                auto entry = parse_history_entry(line);
                if (entry && entry->ts == ts) {
                    dropped = true;
                    continue;
                }
                kept.append(line);
                kept += '\n';
            }
            if (!dropped) return {};
            // Written beside and renamed over, so that an interrupted rewrite
            // cannot lose the dictations that were meant to stay.
            auto written = replace_file(*path, temporary_beside(*path), kept);
            if (!written) failure = std::move(written).error();
        }
    }
    if (failure) return fail(ui_message_with_detail("error.historyDelete", *failure));
    return {};
}

void prune_history(const fs::path& path, SystemTime now) {
    // Line by line: one line that is not UTF-8 must not keep every old
    // dictation in the file for good.
    auto text = read_file_bytes(path);
    if (!text) return;
    const SystemTime cutoff = now - std::chrono::seconds(history_keep_seconds);
    auto lines = split_lines(*text);
    std::string kept;
    std::size_t kept_count = 0;
    for (auto line : lines) {
        if (kept_count == history_keep_lines) break;
        if (!is_valid_utf8(line)) {  // kept as it is, like a deletion does
            kept.append(line);
            kept += '\n';
            ++kept_count;
            continue;
        }
        auto entry = parse_history_entry(line);
        if (!entry) continue;
        auto when = parse_rfc3339(entry->ts);
        if (!when || *when < cutoff) continue;
        kept.append(line);
        kept += '\n';
        ++kept_count;
    }
    if (kept_count == lines.size()) return;
    (void)replace_file(path, temporary_beside(path), kept);
}

}  // namespace quillmar
