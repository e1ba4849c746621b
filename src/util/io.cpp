#include "util/io.h"

#include "util/io_platform.h"
#include "util/utf.h"

namespace quillmar {

std::string io_error_text(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

IoError io_error(const std::error_code& code) {
    return IoError{io_error_text(code), code == std::errc::no_such_file_or_directory};
}

std::string path_text(const fs::path& path) {
    auto text = path.u8string();
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Result<std::string, IoError> read_file_text(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return fail(IoError{"stream did not contain valid UTF-8", false});
    return bytes;
}

Result<void, IoError> write_file(const fs::path& path, std::string_view bytes) {
    return write_bytes(path, bytes, WriteMode::truncate, false);
}

Result<void, IoError> write_file_synced(const fs::path& path, std::string_view bytes) {
    return write_bytes(path, bytes, WriteMode::truncate, true);
}

Result<void, IoError> replace_file(const fs::path& path, const fs::path& temporary,
                                   std::string_view bytes) {
    auto written = write_file_synced(temporary, bytes);
    if (!written) return written;
    return rename_file(temporary, path);
}

Result<void, IoError> append_file(const fs::path& path, std::string_view bytes) {
    return write_bytes(path, bytes, WriteMode::append, false);
}

Result<void, IoError> make_directories(const fs::path& path) {
    std::error_code code;
    fs::create_directories(path, code);
    if (code) return fail(io_error(code));
    return {};
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(fs::path(std::string(extension)));
    return out;
}

}  // namespace quillmar
