#pragma once
// What the fuzz targets share: the input as text, and a check that ends the
// run as a finding (libFuzzer keeps the input) when a property fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmar::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace quillmar::fuzz

#define FUZZ_REQUIRE(condition) \
    ((condition) ? (void)0 : ::quillmar::fuzz::property_failed(#condition, __FILE__, __LINE__))
