// The generated tables against ICU, code point by code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "util/unicode.h"
#include "util/unicode_table.h"
#include "util/utf.h"

namespace quillmar {
namespace {

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

TEST(UnicodeTable, FullCaseMappingMatchesIcuForEveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar(c)) continue;
        std::string text = utf32_to_utf8(std::u32string(1, c));
        std::string upper = unicode_table::to_upper(text);
        std::string lower = unicode_table::to_lower(text);
        if (upper != to_upper_full(text) || lower != to_lower_full(text)) {
            if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeTable, PropertiesMatchIcuForEveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        auto code = static_cast<UChar32>(c);
        bool same = unicode_table::is_white_space(c) == static_cast<bool>(u_isUWhiteSpace(code)) &&
                    unicode_table::is_cased(c) == static_cast<bool>(u_hasBinaryProperty(code, UCHAR_CASED)) &&
                    unicode_table::is_case_ignorable(c) ==
                        static_cast<bool>(u_hasBinaryProperty(code, UCHAR_CASE_IGNORABLE));
        if (!same && ++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeTable, FinalSigmaDependsOnTheNeighboursAsInIcu) {
    // Σ alone, word-final, before a letter, after an apostrophe, inside a word.
    for (const char* text : {"\xce\xa3", "\xce\x91\xce\xa3", "\xce\x91\xce\xa3 \xce\x91",
                             "\xce\xa3\xce\x91", "\xce\x91'\xce\xa3", "\xce\x91\xce\xa3'\xce\x91",
                             "\xce\x91\xce\xa3\xce\xa3", "STRASSE \xc3\x9f \xc4\xb0 \xef\xac\x81"}) {
        EXPECT_EQ(unicode_table::to_lower(text), to_lower_full(text)) << text;
        EXPECT_EQ(unicode_table::to_upper(text), to_upper_full(text)) << text;
    }
}

}  // namespace
}  // namespace quillmar
