// The WIC PNG encoder, checked by decoding its output with WIC again.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include "hosts/windows/wic_png.h"
#include "hosts/windows/win_util.h"

namespace quillmar {
namespace {

// Sends known pixels through the encoder and back: gradient builds them, encode_rgba makes the
// PNG, and decode unpacks it into this struct for comparison of size and bytes. Inputs the encoder
// must refuse are tested separately and never reach decode.
struct Decoded {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> rgba;
};

Decoded decode(const std::string& png) {
    Decoded out;
    // Declared before the interface references, so it is destroyed after them.
    win::ComScope com;
    win::ComRef<IWICImagingFactory> factory;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWICImagingFactory, factory.out_void())));
    win::ComRef<IWICStream> stream;
    EXPECT_TRUE(SUCCEEDED(factory->CreateStream(stream.out())));
    // The stream reads the string's own memory without copying it, so png has to outlive the
    // stream.
    EXPECT_TRUE(SUCCEEDED(stream->InitializeFromMemory(
        reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size()))));
    win::ComRef<IWICBitmapDecoder> decoder;
    EXPECT_TRUE(SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                           decoder.out())));
    win::ComRef<IWICBitmapFrameDecode> frame;
    EXPECT_TRUE(SUCCEEDED(decoder->GetFrame(0, frame.out())));
    win::ComRef<IWICFormatConverter> converter;
    EXPECT_TRUE(SUCCEEDED(factory->CreateFormatConverter(converter.out())));
    // Whatever layout the frame has, the bytes come out in R, G, B, A order and can be compared
    // directly.
    EXPECT_TRUE(SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                                nullptr, 0.0, WICBitmapPaletteTypeCustom)));
    converter->GetSize(&out.width, &out.height);
    // Rows are packed without padding: 32x17 gives a stride of 128 and 2176 bytes.
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    EXPECT_TRUE(SUCCEEDED(converter->CopyPixels(nullptr, out.width * 4, static_cast<UINT>(out.rgba.size()),
                                                out.rgba.data())));
    return out;
}

// Each channel follows its own formula, so swapped channels or axes change the bytes: x=3, y=2
// gives 21, 10, 1, 252. Alpha varies too, which exposes an encoder that drops it.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)});
    return rgba;
}

TEST(WicPng, EncodesRgbaThatDecodesToTheSamePixels) {
    // WIC answers BGRA when asked for RGBA: the channels must not come out swapped.
    WicPngEncoder encoder;
    auto pixels = gradient(32, 17);
    auto png = encoder.encode_rgba(32, 17, pixels);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto decoded = decode(*png);
    EXPECT_EQ(decoded.width, 32u);
    EXPECT_EQ(decoded.height, 17u);
    EXPECT_EQ(decoded.rgba, pixels);
}

TEST(WicPng, RefusesABufferOfTheWrongLengthAndEmptyImages) {
    WicPngEncoder encoder;
    // One byte short of 2 * 2 * 4 = 16.
    std::vector<std::uint8_t> pixels(15);
    auto png = encoder.encode_rgba(2, 2, pixels);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "Invalid buffer length: expected 16 got 15 for 2x2 image");
    // An empty buffer is the right length for 0x4, so only the zero width can cause this refusal.
    EXPECT_FALSE(encoder.encode_rgba(0, 4, {}));
}

}  // namespace
}  // namespace quillmar
