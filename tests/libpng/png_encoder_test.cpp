/*
 * Encodes small RGBA images with LibPngEncoder and reads the result back through libpng's own
 * simplified read API, so pixels are compared rather than compressed bytes. The last test takes
 * the longer path: a fake foreground program with a colour-and-mask icon goes through
 * focused_app_info, and its data address is stripped, base64-decoded and read back the same way.
 * Failures come back as results with an error text, which the refusal test checks.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/libpng/png_encoder.h"
#include "commands/focused_app.h"
#include "support/fake_platform.h"
#include "util/base64.h"
#include "util/text.h"

namespace quillmar {
namespace {

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

Decoded decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << image.message;
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format: four
    // bytes a pixel, whatever layout the file itself has.
    image.format = PNG_FORMAT_RGBA;
    Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) << image.message;
    png_image_free(&image);
    return out;
}

// Gives the four channels different patterns so that swapped channels or rows show up. At 32x17
// alpha runs from 255 down to 224, so losing it would show too.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)});
    return rgba;
}

TEST(LibPng, EncodesRgbaThatDecodesToTheSamePixels) {
    LibPngEncoder encoder;
    auto pixels = gradient(32, 17);
    auto png = encoder.encode_rgba(32, 17, pixels);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto decoded = decode_png(*png);
    EXPECT_EQ(decoded.width, 32u);
    EXPECT_EQ(decoded.height, 17u);
    EXPECT_EQ(decoded.rgba, pixels);
}

TEST(LibPng, RefusesABufferOfTheWrongLength) {
    LibPngEncoder encoder;
    // One byte short of the 2 * 2 * 4 = 16 that a 2x2 image needs.
    std::vector<std::uint8_t> pixels(15);
    auto png = encoder.encode_rgba(2, 2, pixels);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), "Invalid buffer length: expected 16 got 15 for 2x2 image");
    auto empty = encoder.encode_rgba(0, 4, {});
    EXPECT_FALSE(empty.ok());  // libpng refuses a zero-width image
}

TEST(LibPng, FocusedAppIconIsAPaddedBase64PngAddress) {
    test::TestPlatform platform;
    LibPngEncoder encoder;
    App app(Ports{platform.framework, platform.shortcuts, platform.audio, platform.system, platform.http, encoder,
                  platform.recognizers},
            platform.the_app().context);
    auto exe = platform.dir / "apps" / "paint.exe";
    platform.system.foreground = exe;
    // 3×1 without alpha of its own: black mask pixels are opaque.
    platform.system.icons[exe.string()] =
        IconPixels{3, 1, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0}, std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}};
    FocusedAppCache cache;
    auto info = focused_app_info(app, cache);
    EXPECT_EQ(info.name, "Paint");
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(starts_with(info.icon, prefix)) << info.icon;
    std::string text = info.icon.substr(prefix.size());
    EXPECT_EQ(text.size() % 4, 0u);
    auto bytes = base64_decode(text);
    ASSERT_TRUE(bytes.has_value());
    auto decoded = decode_png(*bytes);
    // Colours pass through unchanged and alpha is the mask inverted: the middle pixel's mask of
    // 255 becomes 0, the outer pixels' 0 becomes 255.
    EXPECT_EQ(decoded.rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255}));
}

}  // namespace
}  // namespace quillmar
