#pragma once
// PNG encoding of RGBA pixels (libpng on Linux, WIC on Windows). Any thread.

#include <cstdint>
#include <span>
#include <string>

#include "util/result.h"

namespace quillmar {

class PngEncoder {
public:
    virtual ~PngEncoder() = default;
    virtual Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba) = 0;
};

}  // namespace quillmar
