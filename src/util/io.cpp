#include "util/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "util/utf.h"

namespace quillmar {

std::string io_error_text(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

IoError io_error(const std::error_code& code) {
    return IoError{io_error_text(code), code == std::errc::no_such_file_or_directory};
}

IoError last_io_error() { return io_error(std::error_code(errno, std::system_category())); }

std::string path_text(const fs::path& path) {
    auto text = path.u8string();
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Result<std::string, IoError> read_file_bytes(const fs::path& path) {
    std::error_code code;
    if (fs::is_directory(path, code)) return fail(io_error(std::make_error_code(std::errc::is_a_directory)));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(last_io_error());
    std::string data;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
    bool failed = std::ferror(file);
    int saved = errno;
    std::fclose(file);
    if (failed) return fail(io_error(std::error_code(saved, std::system_category())));
    return data;
}

Result<std::string, IoError> read_file_text(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return fail(IoError{"stream did not contain valid UTF-8", false});
    return bytes;
}

namespace {

Result<void, IoError> write_fd_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_io_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, IoError> write_with_flags(const fs::path& path, std::string_view bytes, int flags,
                                       bool sync) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_io_error());
    auto written = write_fd_all(fd, bytes);
    if (written && sync && ::fsync(fd) != 0) written = fail(last_io_error());
    if (::close(fd) != 0 && written) written = fail(last_io_error());
    return written;
}

}  // namespace

Result<void, IoError> write_file(const fs::path& path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_WRONLY | O_CREAT | O_TRUNC, false);
}

Result<void, IoError> write_file_synced(const fs::path& path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_WRONLY | O_CREAT | O_TRUNC, true);
}

Result<void, IoError> replace_file(const fs::path& path, const fs::path& temporary,
                                   std::string_view bytes) {
    auto written = write_file_synced(temporary, bytes);
    if (!written) return written;
    return rename_file(temporary, path);
}

Result<void, IoError> append_file(const fs::path& path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_WRONLY | O_CREAT | O_APPEND, false);
}

Result<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
    std::error_code code;
    fs::rename(from, to, code);
    if (code) return fail(io_error(code));
    return {};
}

Result<void, IoError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(last_io_error());
    return {};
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
