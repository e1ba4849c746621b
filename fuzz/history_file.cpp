// The history file as a whole, read by the listing, the deletion and the
// start-up pruning. The listing answers at most 50 readable entries; a
// deletion of the newest entry's time removes exactly the lines with that
// time and keeps every other line in order; pruning keeps a subsequence of
// at most 1000 of the lines (and leaves a file that is not UTF-8 alone).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "stores/history.h"
#include "support/fake_platform.h"
#include "util/json.h"
#include "util/time.h"
#include "util/utf.h"

namespace {

// The lines of a text: split at line feeds, no empty line after a final line
// feed. Compared without trailing carriage returns: a line that ended in
// "\r\r\n" is written back as its text before the last "\r\n" plus "\n",
// which the next read splits one "\r" shorter; blanks around the JSON value
// do not change what it reads as.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const auto& line : whole)
        if (at < part.size() && part[at] == line) ++at;
    return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quillmar::fuzz::as_text(data, size);
    quillmar::test::TestPlatform platform;
    quillmar::App& app = platform.the_app();
    auto path = platform.dir / "dictation-history.jsonl";
    quillmar::test::write_text(path, std::string(text));
    app.paths.history_file.set(path);

    auto entries = quillmar::list_history(app);
    FUZZ_REQUIRE(entries.size() <= 50);
    auto listed = quillmar::parse_json(quillmar::history_list_json(entries));
    FUZZ_REQUIRE(listed && listed->kind == quillmar::JsonNode::Kind::array &&
                 listed->items.size() == entries.size());

    const auto before = lines_of(text);
    if (!entries.empty()) {
        const std::string ts = entries.front().ts;
        FUZZ_REQUIRE(static_cast<bool>(quillmar::delete_history(app, ts)));
        std::vector<std::string> expected;
        for (const auto& line : before) {
            auto entry = quillmar::parse_history_entry(line);
            if (!entry || entry->ts != ts) expected.push_back(line);
        }
        FUZZ_REQUIRE(lines_of(quillmar::test::read_text(path)) == expected);
        for (const auto& entry : quillmar::list_history(app)) FUZZ_REQUIRE(entry.ts != ts);
        quillmar::test::write_text(path, std::string(text));
    }

    quillmar::prune_history(path, quillmar::parse_rfc3339("2025-03-04T09:05:07Z").value());
    auto kept = lines_of(quillmar::test::read_text(path));
    // A file that is not UTF-8 text is not pruned at all.
    if (quillmar::is_valid_utf8(text)) FUZZ_REQUIRE(kept.size() <= quillmar::history_keep_lines);
    FUZZ_REQUIRE(is_subsequence(kept, before));
    return 0;
}
