#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/io.h"
#include "util/io_platform.h"
#include "util/json.h"
#include "util/owned.h"
#include "util/text.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {
namespace {

using namespace std::chrono;

// Handles are ints here: 0 is none, and closing one records it.
std::vector<int> closed_handles;
struct CountedTraits {
    using Value = int;
    static Value none() { return 0; }
    static bool valid(Value value) { return value > 0; }
    static void close(Value value) { closed_handles.push_back(value); }
};
using Counted = Owned<CountedTraits>;

TEST(Owned, ClosesEachHandleOnceOnEveryPath) {
    closed_handles.clear();
    {
        Counted first(1);
        Counted moved(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(moved.get(), 1);
        Counted second(2);
        second = std::move(moved);  // closes 2, takes 1
        EXPECT_EQ(closed_handles, (std::vector<int>{2}));
        *second.out() = 3;  // closes 1 before the C call writes 3
        EXPECT_EQ(closed_handles, (std::vector<int>{2, 1}));
        Counted third(4);
        EXPECT_EQ(third.release(), 4);  // given up, never closed
        Counted sentinel(-1);           // not valid: never closed
        EXPECT_FALSE(sentinel);
    }
    EXPECT_EQ(closed_handles, (std::vector<int>{2, 1, 3}));
}

int freed_pointers = 0;
void free_int(int* value) {
    ++freed_pointers;
    delete value;
}

TEST(Owned, APointerGoesToItsOneFunction) {
    freed_pointers = 0;
    {
        OwnedPtr<int, free_int> value(new int(7));
        EXPECT_EQ(*value.get(), 7);
        OwnedPtr<int, free_int> none;
        EXPECT_FALSE(none);
        value.reset(new int(8));
        EXPECT_EQ(freed_pointers, 1);
    }
    EXPECT_EQ(freed_pointers, 2);
}

TEST(Rfc3339, WritesUtcWithTheShortestExactFraction) {
    SystemTime base = sys_days(year{2025} / 3 / 4) + hours(9) + minutes(5) + seconds(7);
    struct Case {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {nanoseconds(0), "2025-03-04T09:05:07+00:00"},
        {milliseconds(42), "2025-03-04T09:05:07.042+00:00"},
        {microseconds(42001), "2025-03-04T09:05:07.042001+00:00"},
        {nanoseconds(42000001), "2025-03-04T09:05:07.042000001+00:00"},
    };
    for (const auto& c : cases) {
        auto when = time_point_cast<SystemTime::duration>(base + c.fraction);
        EXPECT_EQ(rfc3339_utc(when), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, when);
    }
}

TEST(Rfc3339, ReadsOffsetsAndRefusesMalformedTexts) {
    auto utc = parse_rfc3339("2025-03-04T09:05:07Z");
    auto shifted = parse_rfc3339("2025-03-04T11:05:07+02:00");
    ASSERT_TRUE(utc && shifted);
    EXPECT_EQ(*utc, *shifted);
    for (const char* bad : {"", "2025-03-04", "2025-03-04T09:05:07", "2025-02-30T00:00:00Z",
                            "2025-03-04T09:05:07.Z", "2025-03-04T09:05:07+0200", "x025-03-04T09:05:07Z"})
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}

TEST(LocalTime, HasMillisecondsAfterAPoint) {
    std::string text = local_time_text(system_clock::now());
    ASSERT_EQ(text.size(), 23u) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[19], '.');
}

TEST(DurationText, PicksTheLargestUnitAndDropsTrailingZeros) {
    EXPECT_EQ(duration_text(milliseconds(1500)), "1.5s");
    EXPECT_EQ(duration_text(microseconds(830250)), "830.25ms");
    EXPECT_EQ(duration_text(seconds(2)), "2s");
    EXPECT_EQ(duration_text(nanoseconds(1500)), "1.5\u00b5s");
    EXPECT_EQ(duration_text(nanoseconds(999)), "999ns");
    EXPECT_EQ(duration_text(nanoseconds(1000000001)), "1.000000001s");
}

TEST(Utf, LossyDecodingReplacesEachBrokenSequence) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x8e\xa4"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
    EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");  // one replacement for a cut sequence
}

TEST(Utf, CountsUtf16UnitsWithSupplementaryCharactersAsTwo) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xc3\xa9"), 1u);
    EXPECT_EQ(utf16_length("hi \xf0\x9f\x98\x80"), 5u);
    EXPECT_EQ(utf16_to_utf8_lossy(utf8_to_utf16("x\xf0\x9f\x98\x80y")), "x\xf0\x9f\x98\x80y");
}

TEST(Unicode, FullCaseMappingAndWhiteSpace) {
    EXPECT_EQ(to_upper_full("stra\xc3\x9f" "e"), "STRASSE");
    EXPECT_EQ(to_lower_full("CTRL+\xc3\x89"), "ctrl+\xc3\xa9");
    EXPECT_EQ(trim_unicode_space("\xe3\x80\x80 ctrl\xc2\xa0"), "ctrl");  // ideographic and no-break spaces
    EXPECT_TRUE(is_unicode_white_space(0x2003));
    EXPECT_FALSE(is_unicode_white_space('x'));
}

TEST(Text, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equals_ignoring_ascii_case("host", "hosts"));
    EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B are no letters
    EXPECT_FALSE(equals_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));  // nor is the Ä of UTF-8
}

TEST(Text, FillsPlaceholdersInOrder) {
    EXPECT_EQ(fill("a {} b {}", {"1", "2"}), "a 1 b 2");
    EXPECT_EQ(fill("{} only", {}), "{} only");
    EXPECT_EQ(fixed_text(70.4, 0), "70");
}

TEST(Json, QuotesLikeCompactJson) {
    EXPECT_EQ(json_quote("a\"b\\c\nd\te\x01\xc3\xa9"), "\"a\\\"b\\\\c\\nd\\te\\u0001\xc3\xa9\"");
    EXPECT_EQ(debug_quote("a\"\n\x1b"), "\"a\\\"\\n\\u{1b}\"");
}

TEST(Json, SyntaxErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected ident at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"01", "trailing characters at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(Json, ReadsValuesWithTheirKinds) {
    auto parsed = parse_json(" {\"s\": \"\\u00e9\\ud83d\\ude00\", \"n\": -5, \"u\": 18446744073709551615, \"f\": 1.5e3, \"a\": [true, null]} ");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const JsonNode& node = *parsed;
    ASSERT_EQ(node.keys.size(), 5u);
    EXPECT_EQ(node.items[0].text, "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(node.items[1].integer, -5);
    EXPECT_EQ(node.items[2].unsigned_integer, 18446744073709551615ull);
    EXPECT_EQ(node.items[3].floating, 1500.0);
    EXPECT_EQ(node.items[4].items.size(), 2u);
}

constexpr FieldSpec sample_fields[] = {
    {"name", FieldType::string, true},
    {"flag", FieldType::boolean, true},
    {"count", FieldType::u64, false},
};

std::string read_sample(const char* text) {
    auto node = parse_json(text);
    if (!node) return node.error();
    auto record = read_record(*node, "Sample", sample_fields);
    if (!record) return record.error();
    std::string out = record->string(0) + "|" + (record->boolean(1) ? "true" : "false");
    if (record->has(2)) out += "|" + std::to_string(record->u64(2));
    return out;
}

TEST(JsonRecord, ObjectAndArrayFormsWithTheirErrors) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"{\"name\": \"x\", \"flag\": true}", "x|true"},
        {"{\"flag\": false, \"other\": {\"deep\": [1]}, \"name\": \"y\", \"count\": 3}", "y|false|3"},
        {"[\"x\", true]", "x|true"},
        {"[\"x\", true, 7]", "x|true|7"},
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\"name\": \"x\"}", "missing field `flag` at line 1 column 13"},
        {"{\"name\": \"x\", \"name\": \"y\", \"flag\": true}", "duplicate field `name` at line 1 column 20"},
        {"{\"name\": 5, \"flag\": true}", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"{\"name\": \"x\", \"flag\": null}", "invalid type: null, expected a boolean at line 1 column 26"},
        {"{\"name\": \"x\", \"flag\": true, \"count\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 39"},
        {"{\"name\": \"x\", \"flag\": true, \"count\": 1.0}", "invalid type: floating point `1.0`, expected u64 at line 1 column 40"},
        {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
        {"[\"x\"]", "invalid length 1, expected struct Sample with 3 elements at line 1 column 5"},
        {"[\"x\", true, 1, 2]", "trailing characters at line 1 column 16"},
        {"\"text\"", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_sample(c.text), c.result) << c.text;
}

TEST(Io, ReplaceFileIsAtomicAndLeavesTheTemporaryOnAFailedRename) {
    test::TempDir dir;
    auto target = dir / "settings.json";
    auto temporary = with_extension(target, "json.tmp");
    EXPECT_EQ(temporary.filename(), "settings.json.tmp");
    ASSERT_TRUE(replace_file(target, temporary, "one").ok());
    EXPECT_EQ(test::read_text(target), "one");
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // A directory in the way makes the rename fail: the old content stays.
    auto blocked = dir / "blocked";
    std::filesystem::create_directories(blocked / "inner");
    auto result = replace_file(blocked, dir / "blocked.tmp", "two");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().text.find("(os error "), std::string::npos);
    EXPECT_EQ(test::read_text(dir / "blocked.tmp"), "two");
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inner"));
}

TEST(Io, AppendersAtOnceKeepEveryLine) {
    // The log and the session file are appended by several threads, each
    // opening and closing the file per line (and on Windows by the elevated
    // and the unelevated copy at start).
    test::TempDir dir;
    auto file = dir / "quillmar.log";
    constexpr int threads = 4, lines = 1000;
    std::vector<std::thread> appenders;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        appenders.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                if (!append_file(file, "appender " + std::to_string(t) + " line " + std::to_string(i) + "\n"))
                    ++failures;
        });
    for (auto& appender : appenders) appender.join();
    EXPECT_EQ(failures.load(), 0);
    std::istringstream text(test::read_text(file));
    std::set<std::string> seen;
    for (std::string line; std::getline(text, line);) seen.insert(line);
    EXPECT_EQ(seen.size(), std::size_t(threads * lines));
    EXPECT_TRUE(seen.count("appender 3 line 999"));
}

TEST(Io, ReadsTextAndNamesTheFailure) {
    test::TempDir dir;
    auto missing = read_file_text(dir / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found);
    // The system's own message and number (Windows words it differently).
    EXPECT_EQ(missing.error().text, os_io_error(2).text);
#ifndef _WIN32
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
#endif
    test::write_text(dir / "bad", "\xff\xfe");
    auto bad = read_file_text(dir / "bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error().not_found);
    EXPECT_EQ(bad.error().text, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quillmar
