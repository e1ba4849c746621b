#pragma once
// UTF-8 / UTF-16 / UTF-32 conversions and checks. Lossy decoding replaces
// each maximal invalid subsequence with U+FFFD, the way most readers do.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

std::u32string utf8_to_utf32_lossy(std::string_view bytes);
std::string utf32_to_utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t c);

std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Number of UTF-16 code units of a (lossily decoded) UTF-8 text.
std::size_t utf16_length(std::string_view bytes);

// Number of Unicode scalar values (characters) of a UTF-8 text.
std::size_t char_count(std::string_view bytes);

}  // namespace quillmar
