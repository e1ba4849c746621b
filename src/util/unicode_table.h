#pragma once
// Full case mapping and white space from tables generated at build time out
// of the Unicode data files (scripts/gen-unicode-table.py). Used where ICU
// is not at hand (Windows before 10 1903, and Wine); the root locale's
// rules, the same answers as ICU's u_strToUpper/u_strToLower with "".

#include <span>
#include <string>
#include <string_view>

namespace quillmar::unicode_table {

struct CaseMapping {
    char32_t code;
    char32_t target[3];  // unused places are 0
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

// The generated data, sorted by code point.
extern const std::span<const CaseMapping> upper_table;
extern const std::span<const CaseMapping> lower_table;
extern const std::span<const CodeRange> white_space_table;
extern const std::span<const CodeRange> cased_table;
extern const std::span<const CodeRange> case_ignorable_table;

bool is_white_space(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Invalid UTF-8 is decoded lossily first.
std::string to_upper(std::string_view text);
// Capital sigma becomes final sigma at the end of a word.
std::string to_lower(std::string_view text);

}  // namespace quillmar::unicode_table
