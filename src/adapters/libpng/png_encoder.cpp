/*
 * Checks that the pixel buffer fits the image size, then has libpng write the PNG into a string in
 * memory. libpng answers through callbacks: finished bytes and the error text both land in one
 * WriteState, owned by encode_rgba, so it outlives the jump that ends a failed write.
 */
#include "adapters/libpng/png_encoder.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace quillmar {

namespace {

struct WriteState {
    std::string out;
    std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out.append(reinterpret_cast<const char*>(data), length);
}

void on_flush(png_structp) {}

// Must not return, as libpng cannot go on after an error. The text is stored first, then the jump
// lands at the setjmp in encode.
void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    state->error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

// Given to libpng so that warnings are dropped; its default handler would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

// Everything libpng touches after setjmp lives here, outside the frame that
// longjmp may unwind, so that no C++ object is skipped over.
bool encode(WriteState& state, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) {
        state.error = "png_create_write_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        state.error = "png_create_info_struct failed";
        return false;
    }
    // Returns 0 when first called and 1 after on_error has jumped here. png and info do not change
    // after this point, so both can still be destroyed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgba + row * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::string> LibPngEncoder::encode_rgba(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) {
    // Widened before multiplying: 65536x65536 would wrap to 0 in 32 bits. A 2x3 image needs 24
    // bytes.
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 4;
    if (rgba.size() != expected) {
        return fail("Invalid buffer length: expected " + std::to_string(expected) + " got " +
                    std::to_string(rgba.size()) + " for " + std::to_string(width) + "x" +
                    std::to_string(height) + " image");
    }
    WriteState state;
    if (!encode(state, width, height, rgba.data())) return fail(state.error);
    return std::move(state.out);
}

}  // namespace quillmar
