#pragma once
// The default window icon: 32 x 32 RGBA pixels, rows from the top, drawn
// from the same picture as the pages' icon when the program is built.

#include <array>
#include <cstdint>

namespace quillmar {

inline constexpr std::uint32_t window_icon_size = 32;
extern const std::array<std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba;

}  // namespace quillmar
