/*
 * Converts text between UTF-8, UTF-16 and UTF-32, with decode_one behind everything that reads
 * UTF-8. The loops over UTF-8 advance by the length it reports, which is at least 1 even for a bad
 * byte, so they end on malformed input too. Because validation, counting and conversion share this
 * decoder, they agree on where each character starts. Nothing is kept between calls.
 */
#include "util/utf.h"

namespace quillmar {
namespace {

// Decodes one scalar at `i`; on an invalid sequence returns U+FFFD and the
// length of the maximal subpart to skip.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t& length, bool& valid) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    valid = true;
    length = 1;
    if (b0 < 0x80) return b0;
    int need;
    char32_t cp;
    // Only the second byte can have a narrower range: after E0 or F0 it shuts out overlong forms,
    // after ED the surrogates, and after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        valid = false;
        return 0xFFFD;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            valid = false;
            length = k;
            return 0xFFFD;
        }
        unsigned char b = byte(i + k);
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            valid = false;
            // The offending byte is not skipped: E2 82 41 fails at k = 2, so the length is 2 and
            // 41 is decoded next as a character of its own.
            length = k;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    length = need + 1;
    return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length;
        bool valid;
        decode_one(bytes, i, length, valid);
        // The flag decides, not the returned value, since a correctly encoded U+FFFD is valid
        // input.
        if (!valid) return false;
        i += length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string utf8_to_utf32_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length;
        bool valid;
        out.push_back(decode_one(bytes, i, length, valid));
        i += length;
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input is returned byte for byte; only damaged text takes the detour through UTF-32.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return utf32_to_utf8(utf8_to_utf32_lossy(bytes));
}

std::string utf32_to_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char32_t c : utf8_to_utf32_lossy(bytes)) {
        if (c >= 0x10000) {
            // U+1F600 becomes 0xF600 here; its upper ten bits give D83D and its lower ten give
            // DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // The bounds test must precede the look at the next unit. A high surrogate at the end of
        // the text falls through to the replacement branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        append_utf8(out, u);
    }
    return out;
}

std::size_t utf16_length(std::string_view bytes) {
    std::size_t n = 0;
    // Counts as utf8_to_utf16 would emit, so the result equals the size of its output.
    for (char32_t c : utf8_to_utf32_lossy(bytes)) n += c >= 0x10000 ? 2 : 1;
    return n;
}

std::size_t char_count(std::string_view bytes) { return utf8_to_utf32_lossy(bytes).size(); }

}  // namespace quillmar
