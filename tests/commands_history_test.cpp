/*
 * Tests the dictation history store: reading and writing one JSON line per entry, listing,
 * deleting by ts, and pruning by age and count. The file tests write raw bytes to a history file,
 * run one operation and compare the bytes left on disk or the entries answered. The fixture makes
 * only the parent folder and sets the path, so a test that writes nothing runs against a missing
 * file. Pruning takes the path and the current time as arguments, which lets its tests work with a
 * fixed clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "stores/history.h"
#include "support/fake_platform.h"
#include "util/time.h"

namespace quillmar {
namespace {

using namespace std::chrono;

// Line i has the text "i" and the ts "ts-i".
std::string line_for(int i) {
    // The keys stand in the order the writer uses, so line_for(2) plus a line feed equals what
    // appending Entry{"ts-2", "2", 1} writes. The append test depends on that. n stays 1 even for
    // a two-digit text.
    return "{\"n\":1,\"text\":\"" + std::to_string(i) + "\",\"ts\":\"ts-" + std::to_string(i) + "\"}";
}

class History : public testing::Test {
protected:
    void SetUp() override {
        path = platform.dir / "local" / "dictation-history.jsonl";
        // Only the folder is created. Tests that need the missing-file case rely on the file
        // itself not being there.
        std::filesystem::create_directories(path.parent_path());
        platform.the_app().paths.history_file.set(path);
    }
    App& app() { return platform.the_app(); }

    test::TestPlatform platform;
    std::filesystem::path path;
};

TEST(HistoryEntry, ReadsBothFormsAndRejectsEverythingElse) {
    // The array form holds ts, text and n in that order and must have exactly three elements,
    // while the object form takes its keys in any order and ignores unknown ones.
    struct Case {
        const char* line;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"{\"n\":2,\"text\":\"Hi\",\"ts\":\"t\"}", nullptr},
        {" {\"ts\":\"t\",\"extra\":[1,{}],\"text\":\"Hi\",\"n\":2}\r\n", nullptr},
        {"[\"t\",\"Hi\",2]", nullptr},
        {"{\"n\":2,\"text\":\"Hi\",\"ts\":\"t\",\"n\":2}", "duplicate field `n`"},
        {"{\"n\":2,\"text\":\"Hi\"}", "missing field `ts`"},
        {"[\"t\",\"Hi\"]", "invalid length 2, expected struct Entry with 3 elements"},
        {"[\"t\",\"Hi\",2,4]", "trailing"},
        {"{\"n\":-1,\"text\":\"Hi\",\"ts\":\"t\"}", "invalid value"},
        {"{\"n\":1.5,\"text\":\"Hi\",\"ts\":\"t\"}", "invalid type"},
        {"{\"n\":\"2\",\"text\":\"Hi\",\"ts\":\"t\"}", "invalid type"},
        {"{\"n\":2,\"text\":null,\"ts\":\"t\"}", "invalid type: null, expected a string"},
        {"\"Hi\"", "expected struct Entry"},
        {"", "EOF"},
        {"{\"n\":2,\"text\":\"Hi\",\"ts\":\"t\"} x", "trailing"},
    };
    for (const auto& c : cases) {
        auto entry = parse_history_entry(c.line);
        if (!c.error) {
            ASSERT_TRUE(entry.ok()) << c.line << ": " << entry.error();
            // Every accepted line spells the same entry, so key order, an extra field, surrounding
            // blanks and the array form must make no difference to the result.
            EXPECT_EQ(*entry, (Entry{"t", "Hi", 2})) << c.line;
        } else {
            ASSERT_FALSE(entry.ok()) << c.line;
            // The expected text is only a part of the message, so wording around it, such as a
            // position, may change without failing the test.
            EXPECT_NE(entry.error().find(c.error), std::string::npos) << c.line << ": " << entry.error();
        }
    }
}

TEST(HistoryEntry, WriterLineHasSortedKeysAndCountsUtf16Units) {
    SystemTime when = sys_days(year{2025} / 3 / 4) + hours(9) + milliseconds(42);
    // The count is 5: one each for the letter, the quote and the line feed, and two for the emoji,
    // which is a surrogate pair in UTF-16. Counting UTF-8 bytes would give 7, counting code points
    // 4.
    Entry entry = make_entry("a\"😀\n", when);
    EXPECT_EQ(entry.n, 5u);
    // The line feed inside the text is escaped, which keeps the entry on one line of the file. The
    // emoji is written as it is, and the time carries milliseconds and a numeric offset.
    EXPECT_EQ(history_line(entry),
              "{\"n\":5,\"text\":\"a\\\"😀\\n\",\"ts\":\"2025-03-04T09:00:00.042+00:00\"}\n");
    // The line is parsed with its closing line feed still attached, which the reader must accept.
    auto back = parse_history_entry(history_line(entry));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, entry);
}

TEST_F(History, WriterAppendsAndWritesNothingWithoutAPath) {
    append_history_entry(app(), Entry{"t1", "one", 3});
    append_history_entry(app(), Entry{"t2", "two", 3});
    EXPECT_EQ(test::read_text(path),
              "{\"n\":3,\"text\":\"one\",\"ts\":\"t1\"}\n{\"n\":3,\"text\":\"two\",\"ts\":\"t2\"}\n");

    // This platform gets no history path from the test. Appending does nothing, listing is empty,
    // and deleting counts as success, not as an error.
    test::TestPlatform unset;
    append_history_entry(unset.the_app(), Entry{"t1", "one", 3});
    EXPECT_TRUE(list_history(unset.the_app()).empty());
    EXPECT_TRUE(delete_history(unset.the_app(), "t1").ok());
}

TEST_F(History, AnAppendAfterATornLastLineStartsOnAFreshLine) {
    // An empty file gets no leading line feed, and neither does one that already ends with a feed.
    // The third case is cut inside a two-byte UTF-8 character, the fourth is a whole entry that
    // lacks only its feed. In both, a feed goes in first so the new entry does not merge with the
    // old bytes.
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", line_for(2) + "\n"},
        {line_for(1) + "\n", line_for(1) + "\n" + line_for(2) + "\n"},
        {line_for(1) + "\n{\"n\":4,\"text\":\"caf\xc3", line_for(1) + "\n{\"n\":4,\"text\":\"caf\xc3\n" + line_for(2) + "\n"},
        {line_for(1), line_for(1) + "\n" + line_for(2) + "\n"},
    };
    for (const auto& c : cases) {
        test::write_text(path, c.before);
        append_history_entry(app(), Entry{"ts-2", "2", 1});
        EXPECT_EQ(test::read_text(path), c.after) << c.before;
        auto entries = list_history(app());
        ASSERT_FALSE(entries.empty()) << c.before;
        // The new entry must be listed first even when the line before it is torn and unreadable.
        EXPECT_EQ(entries.front().text, "2") << c.before;
    }
}

TEST_F(History, ListingAnswersTheNewestFiftyNewestFirst) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += line_for(i) + "\n";
    test::write_text(path, text);
    auto entries = list_history(app());
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().text, "60");
    EXPECT_EQ(entries.back().text, "11");
    // The listed JSON puts ts first and n last, unlike the stored line with its sorted keys.
    EXPECT_EQ(history_list_json({entries[0]}),
              "[{\"ts\":\"ts-60\",\"text\":\"60\",\"n\":1}]");
    EXPECT_EQ(history_list_json({}), "[]");
}

TEST_F(History, ListingSkipsUnreadableLinesAndReadsCarriageReturnEnds) {
    // Lines longer than the read buffer must come through whole.
    std::string long_text(20000, 'x');
    // Of the seven lines only three are readable: the first, the long one and the last, which has
    // no line feed. The blank line, the garbage, the invalid UTF-8 byte and the negative n are
    // skipped without ending the listing.
    std::string text = line_for(1) + "\r\n" + "\r\n" + "garbage\r\n" + "{\"n\":1,\"text\":\"\xff\",\"ts\":\"t\"}\n" +
                       "{\"ts\":\"t\",\"text\":\"x\",\"n\":-1}\n" + "{\"n\":1,\"text\":\"" + long_text +
                       "\",\"ts\":\"long\"}\r\n" + line_for(2);
    test::write_text(path, text);
    auto entries = list_history(app());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "2");
    EXPECT_EQ(entries[1].text, long_text);
    EXPECT_EQ(entries[2].text, "1");
}

TEST_F(History, NoFileListsNothingAndDeletesWithSuccess) {
    EXPECT_EQ(history_list_json(list_history(app())), "[]");
    EXPECT_TRUE(delete_history(app(), "ts-1").ok());
    // Deleting from a missing file must not create an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(History, DeletionDropsEveryMatchAndKeepsOtherLinesAsTheyAre) {
    const std::string ts = "ts-1";
    // Two lines match, one in object form and one in array form, and both go. The line with n of
    // -1 carries the same ts but does not parse as an entry, so it stays, as do the blank and the
    // non-UTF-8 line.
    std::string text = line_for(1) + "\r\n" + "\n" + "garbage\r\n" + "\xff\xfe not utf-8\n" +
                       "{\"ts\":\"" + ts + "\",\"text\":\"x\",\"n\":-1}\n" + "[\"" + ts +
                       "\",\"again\",5]\r\n" + line_for(2) + "\r\n" + "last without feed\r";
    test::write_text(path, text);
    ASSERT_TRUE(delete_history(app(), ts).ok());
    // A rewrite ends each kept line with a bare line feed, so "garbage\r\n" becomes "garbage\n".
    // The last line had no feed, so its carriage return counts as content and a feed is added
    // after it.
    EXPECT_EQ(test::read_text(path),
              "\n"
              "garbage\n"
              "\xff\xfe not utf-8\n"
              "{\"ts\":\"" + ts + "\",\"text\":\"x\",\"n\":-1}\n" +
              line_for(2) + "\n" +
              "last without feed\r\n");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(History, DeletingAnAbsentTsLeavesTheFileUntouched) {
    std::string text = line_for(1) + "\r\n" + line_for(2);
    test::write_text(path, text);
    // The file mixes line ends and lacks a final feed, so a needless rewrite would show in the
    // bytes as well as in the write time.
    auto before = std::filesystem::last_write_time(path);
    ASSERT_TRUE(delete_history(app(), "ts-9").ok());
    EXPECT_EQ(test::read_text(path), text);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(History, DeletionFailuresAnswerTheHistoryDeleteMessage) {
    std::filesystem::create_directories(path);  // a folder where the file should be
    auto deleted = delete_history(app(), "t");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().code, "error.historyDelete");
    EXPECT_EQ(deleted.error().params.at("detail"), test::folder_in_the_way_text());
}

class Pruning : public History {
protected:
    SystemTime now = sys_days(year{2025} / 6 / 10) + hours(12);
    std::string line_at(SystemTime when, const std::string& text) {
        // history_line ends with a line feed, so results can be joined directly into a file. The
        // byte size serves as n because the texts used here are ASCII.
        return history_line(Entry{rfc3339_utc(when), text, text.size()});
    }
};

TEST_F(Pruning, KeepsTheFileByteForByteWhenNothingIsDropped) {
    // An entry exactly history_keep_seconds old is still kept. The array form, the carriage return
    // and the missing last feed survive because pruning does not rewrite a file from which nothing
    // is dropped.
    std::string text = line_at(now - seconds(history_keep_seconds), "edge") + line_at(now - hours(1), "a") +
                       "[\"" + rfc3339_utc(now) + "\",\"b\",1]\r\n" + line_at(now, "c");
    text.pop_back();  // the last line without its line feed
    test::write_text(path, text);
    auto before = std::filesystem::last_write_time(path);
    prune_history(path, now);
    EXPECT_EQ(test::read_text(path), text);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(Pruning, DropsOldEmptyAndUnreadableLines) {
    std::string keep1 = line_at(now - seconds(history_keep_seconds), "edge");
    std::string keep2 = line_at(now - hours(1), "fresh");
    // One second past the limit is enough to be dropped. The extra line feed after keep1 makes an
    // empty line, and "yesterday" sits in a well-formed entry whose ts is not a time; both go too.
    test::write_text(path, line_at(now - seconds(history_keep_seconds + 1), "old") + keep1 + "\n" +
                               "not json\n" + "{\"n\":1,\"text\":\"x\",\"ts\":\"yesterday\"}\n" + keep2);
    prune_history(path, now);
    EXPECT_EQ(test::read_text(path), keep1 + keep2);
}

TEST_F(Pruning, ALineThatIsNotUtf8IsKeptAndTheRestIsPruned) {
    std::string torn = "{\"n\":4,\"text\":\"caf\xc3";
    std::string fresh = line_at(now - hours(1), "fresh");
    // Text that is valid UTF-8 but not JSON is dropped, yet a line with broken UTF-8 is kept,
    // although listing would skip it.
    test::write_text(path, line_at(now - hours(24 * 30), "a month old") + torn + "\n" + fresh);
    prune_history(path, now);
    EXPECT_EQ(test::read_text(path), torn + "\n" + fresh);
}

TEST_F(Pruning, KeepsTheFirstThousandFreshLines) {
    std::string text;
    for (int i = 0; i < 1005; ++i) text += line_at(now - seconds(1005 - i), std::to_string(i));
    test::write_text(path, text);
    prune_history(path, now);
    std::string kept = test::read_text(path);
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1000);
    // The quotes make the search match a whole text value, not digits inside a ts.
    EXPECT_NE(kept.find("\"999\""), std::string::npos);
    EXPECT_EQ(kept.find("\"1000\""), std::string::npos);
}

TEST_F(Pruning, AMissingFileStaysMissing) {
    prune_history(path, now);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quillmar
