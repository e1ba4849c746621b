#pragma once
// Unicode properties and full case mapping (the root locale's rules, so "ß"
// upper-cases to "SS"). On Linux these come from ICU.

#include <string>
#include <string_view>

namespace quillmar {

bool is_unicode_white_space(char32_t c);
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace quillmar
