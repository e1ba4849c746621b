/*
 * Answers white space and case questions with ICU. Both case functions share map_case, which
 * converts to UTF-16, calls the given ICU function and converts back.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {
namespace {

using CaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseFunction function) {
    std::u16string source = utf8_to_utf16(text);
    // Mapping can lengthen a text, as "ß" becomes "SS", so the first guess is generous; the extra
    // 4 keep the buffer non-empty for empty input.
    std::vector<UChar> target(source.size() * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(target.data(), static_cast<int32_t>(target.size()),
                              reinterpret_cast<const UChar*>(source.data()),
                              static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU reports the length it needs, and one more unit leaves room for the
        // terminator. The status must be reset, since ICU functions do nothing when it already
        // holds a failure.
        target.resize(static_cast<std::size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = function(target.data(), static_cast<int32_t>(target.size()),
                          reinterpret_cast<const UChar*>(source.data()),
                          static_cast<int32_t>(source.size()), "", &status);
    }
    // If ICU fails, the caller gets its text back unmapped.
    if (U_FAILURE(status)) return std::string(text);
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(target.data()), length));
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string to_lower_full(std::string_view text) { return map_case(text, u_strToLower); }
std::string to_upper_full(std::string_view text) { return map_case(text, u_strToUpper); }

}  // namespace quillmar
