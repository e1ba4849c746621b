#include "hosts/windows/wic_png.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "hosts/windows/win_util.h"

namespace quillmar {
namespace {

std::string hresult_text(const char* call, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", call, static_cast<unsigned long>(hr));
    return text;
}

// HGLOBAL-backed stream's bytes.
Result<std::string> stream_bytes(IStream* stream) {
    HGLOBAL memory = nullptr;
    HRESULT hr = GetHGlobalFromStream(stream, &memory);
    if (FAILED(hr)) return fail(hresult_text("GetHGlobalFromStream", hr));
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return fail(hresult_text("IStream::Stat", hr));
    auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const void* data = GlobalLock(memory);
    if (!data) return fail("GlobalLock: " + win::last_error_text());
    std::string bytes(static_cast<const char*>(data), size);
    GlobalUnlock(memory);
    return bytes;
}

}  // namespace

Result<std::string> WicPngEncoder::encode_rgba(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) {
    std::size_t expected = static_cast<std::size_t>(width) * height * 4;
    if (rgba.size() != expected) {
        return fail("Invalid buffer length: expected " + std::to_string(expected) + " got " +
                    std::to_string(rgba.size()) + " for " + std::to_string(width) + "x" +
                    std::to_string(height) + " image");
    }
    if (width == 0 || height == 0)
        return fail("Invalid image size " + std::to_string(width) + "x" + std::to_string(height));
    win::ComScope com;
    win::ComRef<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.out_void());
    if (FAILED(hr)) return fail(hresult_text("CoCreateInstance(WICImagingFactory)", hr));
    win::ComRef<IStream> stream;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());  // frees its memory on release
    if (FAILED(hr)) return fail(hresult_text("CreateStreamOnHGlobal", hr));
    win::ComRef<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
    if (FAILED(hr)) return fail(hresult_text("CreateEncoder(PNG)", hr));
    hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) return fail(hresult_text("IWICBitmapEncoder::Initialize", hr));
    win::ComRef<IWICBitmapFrameEncode> frame;
    win::ComRef<IPropertyBag2> options;
    hr = encoder->CreateNewFrame(frame.out(), options.out());
    if (FAILED(hr)) return fail(hresult_text("CreateNewFrame", hr));
    hr = frame->Initialize(options.get());
    if (FAILED(hr)) return fail(hresult_text("IWICBitmapFrameEncode::Initialize", hr));
    hr = frame->SetSize(width, height);
    if (FAILED(hr)) return fail(hresult_text("SetSize", hr));
    // The encoder may answer another format than the one asked for (RGBA
    // comes back as BGRA): read it back and feed that.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
    hr = frame->SetPixelFormat(&format);
    if (FAILED(hr)) return fail(hresult_text("SetPixelFormat", hr));
    std::vector<std::uint8_t> pixels(rgba.begin(), rgba.end());
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    } else if (!IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA)) {
        return fail("the PNG encoder offers no 32-bit RGBA or BGRA format");
    }
    UINT stride = width * 4;
    hr = frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (FAILED(hr)) return fail(hresult_text("WritePixels", hr));
    hr = frame->Commit();
    if (FAILED(hr)) return fail(hresult_text("IWICBitmapFrameEncode::Commit", hr));
    hr = encoder->Commit();
    if (FAILED(hr)) return fail(hresult_text("IWICBitmapEncoder::Commit", hr));
    return stream_bytes(stream.get());
}

}  // namespace quillmar
