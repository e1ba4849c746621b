#pragma once
// Small text helpers: placeholder substitution in the "{}" style of the log
// lines, trimming, and number formatting (no <format> on every toolchain).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmar {

// Replaces each "{}" of `pattern` with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// ASCII blank characters of JSON and the file formats: space, tab, LF, CR.
std::string_view trim_blanks(std::string_view text);

// Trims Unicode white space (White_Space property) at both ends.
std::string trim_unicode_space(std::string_view text);

// The text with its control characters (C0, DEL, C1) and the Unicode line
// and paragraph separators written as escapes (\n, \r, \t, \u{1b}), so
// that it stays on one line of a log.
std::string escape_control_characters(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Equal but for the case of ASCII letters, as header names and URL schemes
// are compared.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

std::string to_text(std::uint64_t value);
std::string to_text(std::int64_t value);
inline std::string to_text(int value) { return to_text(static_cast<std::int64_t>(value)); }
inline std::string to_text(unsigned value) { return to_text(static_cast<std::uint64_t>(value)); }

// Fixed-point text with `digits` fractional digits, rounded half to even as
// printf does ("%.0f" style): used for "{:.0}s" in log lines.
std::string fixed_text(double value, int digits);

}  // namespace quillmar
