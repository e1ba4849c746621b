#pragma once
// The PNG port on WIC (Windows Imaging Component): 8-bit RGBA, no
// interlacing, the encoder's default compression and filters. Any thread;
// each call has its own factory and encoder.

#include "ports/png.h"

namespace quillmar {

class WicPngEncoder : public PngEncoder {
public:
    // Fails with "Invalid buffer length: expected … got … for WxH image" when
    // the pixels are not width × height × 4 bytes, or with the failing WIC
    // call and its HRESULT.
    Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) override;
};

}  // namespace quillmar
