/*
 * Looks up code points by binary search in the generated tables and maps whole strings with the
 * answers. Both case functions decode to UTF-32, map each code point and encode again. Capital
 * sigma bypasses the lower-case table because its result depends on its neighbours. The searches
 * need sorted tables and ranges that do not overlap.
 */
#include "util/unicode_table.h"

#include <algorithm>

#include "util/utf.h"

namespace quillmar::unicode_table {
namespace {

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
    // Finds the first range that starts after c, so only the one before it can contain c. With
    // ranges 9-13 and 32-32, c = 20 lands on 32, steps back to 9-13 and fails because 20 > 13. If
    // the search answers begin(), c lies below all ranges and there is nothing to step back to.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t value, const CodeRange& range) { return value < range.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

void append_mapped(std::u32string& out, std::span<const CaseMapping> table, char32_t c) {
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const CaseMapping& mapping, char32_t value) { return mapping.code < value; });
    // lower_bound may land on the next larger code; a code point without an entry of its own maps
    // to itself.
    if (it == table.end() || it->code != c) {
        out.push_back(c);
        return;
    }
    for (char32_t target : it->target)
        if (target != 0) out.push_back(target);
}

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_sigma = 0x03C2;

// Unicode's Final_Sigma: a cased letter before (past case-ignorable ones)
// and none after.
bool is_final_sigma(const std::u32string& text, std::size_t at) {
    std::size_t i = at;
    bool cased_before = false;
    while (i > 0) {
        char32_t c = text[--i];
        if (is_case_ignorable(c)) continue;
        // The nearest character that is not ignorable decides, whether it is cased or not.
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t j = at + 1; j < text.size(); ++j) {
        if (is_case_ignorable(text[j])) continue;
        return !is_cased(text[j]);
    }
    // Reaching the end counts as no cased letter after: in "ΣΑΣ" the last sigma becomes "ς", while
    // the first has no letter before it and becomes "σ".
    return true;
}

}  // namespace

bool is_white_space(char32_t c) { return in_ranges(white_space_table, c); }
bool is_cased(char32_t c) { return in_ranges(cased_table, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(case_ignorable_table, c); }

std::string to_upper(std::string_view text) {
    std::u32string chars = utf8_to_utf32_lossy(text);
    std::u32string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_mapped(out, upper_table, c);
    return utf32_to_utf8(out);
}

std::string to_lower(std::string_view text) {
    std::u32string chars = utf8_to_utf32_lossy(text);
    std::u32string out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Judged on the decoded input, not on the partly built output, so the letters after the
        // sigma can be seen too.
        if (chars[i] == capital_sigma)
            out.push_back(is_final_sigma(chars, i) ? final_sigma : small_sigma);
        else
            append_mapped(out, lower_table, chars[i]);
    }
    return utf32_to_utf8(out);
}

}  // namespace quillmar::unicode_table
