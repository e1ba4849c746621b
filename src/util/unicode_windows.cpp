/*
 * Maps case through the ICU of the system when it has one, and through the generated tables
 * otherwise. The first case call loads the library and looks up both functions; later calls reuse
 * that answer. A mapping that fails in ICU also falls back to the tables, so callers always get a
 * text. White space is answered from the tables alone.
 */
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "util/unicode.h"
#include "util/unicode_table.h"
#include "util/utf.h"

namespace quillmar {
namespace {

// Windows' own case mapping (LCMapStringEx) maps one unit to one, so "ß"
// would stay "ß". Windows 10 1903 and later ship ICU as icu.dll; older
// systems (and Wine) get the generated tables.
using IcuCaseFunction = std::int32_t(__cdecl*)(char16_t*, std::int32_t, const char16_t*, std::int32_t,
                                               const char*, int*);

// Both pointers are set together or both stay null.
struct SystemIcu {
    IcuCaseFunction to_upper = nullptr;
    IcuCaseFunction to_lower = nullptr;
};

const SystemIcu& system_icu() {
    // A function-local static is initialised once, even if several threads arrive here together.
    static const SystemIcu icu = [] {
        SystemIcu found;
        // The flag limits the search to the system directory, so an icu.dll beside the program or
        // on the path is not picked up.
        HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return found;  // kept loaded for the life of the process
        auto upper = reinterpret_cast<IcuCaseFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "u_strToUpper")));
        auto lower = reinterpret_cast<IcuCaseFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "u_strToLower")));
        if (upper && lower) {
            found.to_upper = upper;
            found.to_lower = lower;
        } else {
            // Neither pointer has been stored at this point, so nothing refers into the library
            // after its release.
            FreeLibrary(module);
        }
        return found;
    }();
    return icu;
}

constexpr int icu_buffer_overflow = 15;  // U_BUFFER_OVERFLOW_ERROR

std::optional<std::string> icu_map(IcuCaseFunction function, std::string_view text) {
    std::u16string source = utf8_to_utf16(text);
    std::vector<char16_t> target(source.size() * 3 + 4);
    // The first attempt uses a guessed size. If that is too small, ICU reports the length it needs
    // and the second attempt runs with that plus room for the terminator.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Starts at 0 for each attempt, because ICU does nothing when the status passed in is
        // already a failure.
        int status = 0;
        std::int32_t length = function(target.data(), static_cast<std::int32_t>(target.size()),
                                       source.data(), static_cast<std::int32_t>(source.size()), "",
                                       &status);
        if (status == icu_buffer_overflow && length > 0) {
            target.resize(static_cast<std::size_t>(length) + 1);
            continue;
        }
        // ICU's errors are positive and its warnings negative, so a warning still counts as
        // success.
        if (status > 0 || length < 0) return std::nullopt;  // U_FAILURE
        return utf16_to_utf8_lossy(std::u16string_view(target.data(), static_cast<std::size_t>(length)));
    }
    return std::nullopt;
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return unicode_table::is_white_space(c); }

std::string to_lower_full(std::string_view text) {
    // A null pointer or an empty answer from icu_map both lead on to the tables.
    if (auto function = system_icu().to_lower)
        if (auto mapped = icu_map(function, text)) return *mapped;
    return unicode_table::to_lower(text);
}

std::string to_upper_full(std::string_view text) {
    if (auto function = system_icu().to_upper)
        if (auto mapped = icu_map(function, text)) return *mapped;
    return unicode_table::to_upper(text);
}

}  // namespace quillmar
