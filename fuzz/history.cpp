// The history line reader. An accepted line, written in the line form, is one
// line and reads back as the same entry; its time text, when it reads, is
// written and read again as the same instant.
#include "stores/history.h"
#include "fuzz_check.h"
#include "util/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entry = quillmar::parse_history_entry(quillmar::fuzz::as_text(data, size));
    if (!entry) return 0;
    std::string line = quillmar::history_line(*entry);
    FUZZ_REQUIRE(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    line.pop_back();
    auto again = quillmar::parse_history_entry(line);
    FUZZ_REQUIRE(again && *again == *entry);
    if (auto when = quillmar::parse_rfc3339(entry->ts)) {
        auto back = quillmar::parse_rfc3339(quillmar::rfc3339_utc(*when));
        FUZZ_REQUIRE(back && *back == *when);
    }
    return 0;
}
