#pragma once
// The PNG port on libpng: 8-bit RGBA, no interlacing, libpng's default
// compression and filters. Any thread; each call has its own encoder.

#include "ports/png.h"

namespace quillmar {

class LibPngEncoder : public PngEncoder {
public:
    // Fails with "Invalid buffer length: expected … got … for WxH image" when
    // the pixels are not width × height × 4 bytes, or with libpng's message.
    Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) override;
};

}  // namespace quillmar
