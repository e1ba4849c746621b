#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/io_platform.h"

namespace quillmar {

IoError os_io_error(unsigned long code) {
    return io_error(std::error_code(static_cast<int>(code), std::system_category()));
}

IoError last_io_error() { return os_io_error(static_cast<unsigned long>(errno)); }

OwnedStream open_read_stream(const fs::path& path) { return OwnedStream(std::fopen(path.c_str(), "rb")); }

Result<std::string, IoError> read_file_bytes(const fs::path& path) {
    std::error_code code;
    if (fs::is_directory(path, code)) return fail(io_error(std::make_error_code(std::errc::is_a_directory)));
    OwnedStream file = open_read_stream(path);
    if (!file) return fail(last_io_error());
    std::string data;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) data.append(buffer, n);
    bool failed = std::ferror(file.get());
    int saved = errno;
    if (failed) return fail(io_error(std::error_code(saved, std::system_category())));
    return data;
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

}  // namespace

Result<void, IoError> write_bytes(const fs::path& path, std::string_view bytes, WriteMode mode,
                                  bool sync) {
    int flags = O_WRONLY | O_CREAT | (mode == WriteMode::append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_io_error());
    auto written = write_fd_all(fd, bytes);
    if (written && sync && ::fsync(fd) != 0) written = fail(last_io_error());
    if (::close(fd) != 0 && written) written = fail(last_io_error());
    return written;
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

}  // namespace quillmar
