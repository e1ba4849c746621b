// Inputs the fuzz targets (fuzz/) found faults with, kept as fixtures: each
// reader must now answer them soundly.
#include <gtest/gtest.h>

#include <chrono>

#include "stores/history.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace quillmar {
namespace {

using namespace std::chrono;

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(QUILLMAR_SOURCE_DIR) / "tests" / "fixtures" / "fuzz" / name;
}

// Years the clock cannot hold overflowed the time arithmetic while a history
// line was read at start-up; they now order before or after every real time.
TEST(FuzzFindings, HistoryYearsBeyondTheClockOrderAtItsEnds) {
    std::string text = test::read_text(fixture("history-years-beyond-the-clock.jsonl"));
    auto late = parse_history_entry(text.substr(0, text.find('\n')));
    auto early = parse_history_entry(text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2));
    ASSERT_TRUE(late && early);
    EXPECT_EQ(parse_rfc3339(late->ts), SystemTime::max());
    auto first = parse_rfc3339(early->ts);
    ASSERT_TRUE(first.has_value());
    EXPECT_LT(*first, sys_days(year{1678} / 1 / 1));
    EXPECT_EQ(parse_rfc3339(rfc3339_utc(*first)), first);

    // Pruning keeps the far-future line and drops the ancient one.
    test::TempDir dir;
    auto path = dir / "dictation-history.jsonl";
    test::write_text(path, text);
    prune_history(path, system_clock::now());
    EXPECT_EQ(test::read_text(path), text.substr(0, text.find('\n') + 1));
}

}  // namespace
}  // namespace quillmar
