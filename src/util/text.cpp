/*
 * Helpers that build, trim, compare and escape strings without keeping any state. Most work
 * directly on bytes, which suits UTF-8 because ASCII bytes never occur inside a multi-byte
 * sequence. trim_unicode_space decodes to code points first, since white space outside ASCII takes
 * several bytes.
 */
#include "util/text.h"

#include <cstdio>

#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Once the arguments run out, a further "{}" is copied as it stands, and surplus arguments
        // are ignored: fill("{}-{}", {"a"}) gives "a-{}". Inserted text is not scanned again, so
        // an argument may itself contain "{}".
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

// The result is a view into the caller's characters and is valid only as long as they are.
std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string trim_unicode_space(std::string_view text) {
    std::u32string chars = utf8_to_utf32_lossy(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_unicode_white_space(chars[begin])) ++begin;
    while (end > begin && is_unicode_white_space(chars[end - 1])) --end;
    return utf32_to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string to_text(std::uint64_t value) { return std::to_string(value); }
std::string to_text(std::int64_t value) { return std::to_string(value); }

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
        out += buffer;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char is negative from 0x80 up and would pass the test for c <
        // 0x20.
        auto c = static_cast<unsigned char>(text[i]);
        // Reads 0 past the end, which matches none of the tests below, so a sequence cut off there
        // is copied unchanged.
        auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            escape(c);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            escape(next(1));
            i += 1;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            escape(next(2) == 0xA8 ? 0x2028 : 0x2029);
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string fixed_text(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

}  // namespace quillmar
