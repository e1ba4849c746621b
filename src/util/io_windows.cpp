#include <windows.h>

#include <algorithm>

#include "util/io_platform.h"
#include "util/owned_windows.h"
#include "util/utf.h"

namespace quillmar {
namespace {

std::wstring wide(const fs::path& path) { return path.wstring(); }

}  // namespace

IoError os_io_error(unsigned long code) {
    LocalMem<wchar_t> buffer;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    std::string message;
    if (length > 0 && buffer) {
        std::u16string units(reinterpret_cast<const char16_t*>(buffer.get()), length);
        while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' '))
            units.pop_back();
        message = utf16_to_utf8_lossy(units);
    } else {
        message = "Unknown error";
    }
    bool not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return IoError{message + " (os error " + std::to_string(code) + ")", not_found};
}

IoError last_io_error() { return os_io_error(GetLastError()); }

OwnedStream open_read_stream(const fs::path& path) {
    return OwnedStream(_wfopen(wide(path).c_str(), L"rb"));
}

Result<std::string, IoError> read_file_bytes(const fs::path& path) {
    OwnedHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(last_io_error());
    std::string data;
    char buffer[65536];
    while (true) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return fail(last_io_error());
        if (read == 0) break;
        data.append(buffer, read);
    }
    return data;
}

Result<void, IoError> write_bytes(const fs::path& path, std::string_view bytes, WriteMode mode,
                                  bool sync) {
    // Reading lets an appender take the lock below.
    DWORD access = mode == WriteMode::append ? FILE_APPEND_DATA | FILE_READ_DATA : GENERIC_WRITE;
    DWORD disposition = mode == WriteMode::append ? OPEN_ALWAYS : CREATE_ALWAYS;
    // Appenders share the file with each other (every log line and session
    // text opens it anew, from any thread or process); a rewrite has it alone.
    DWORD share = mode == WriteMode::append ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                            : FILE_SHARE_READ | FILE_SHARE_DELETE;
    OwnedHandle file(CreateFileW(wide(path).c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(last_io_error());
    // One appender at a time, across threads and processes: Windows appends
    // each write whole, but not every file system does (Wine finds the end
    // and then writes, and two appenders can land on the same end). The
    // locked byte lies far past any content, so readers never meet it.
    OVERLAPPED lock_at{};
    lock_at.OffsetHigh = 0x7FFFFFFF;
    bool locked = mode == WriteMode::append &&
                  LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at);
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_io_error());
        bytes.remove_prefix(written);
    }
    if (locked) UnlockFileEx(file.get(), 0, 1, 0, &lock_at);
    if (sync && !FlushFileBuffers(file.get())) return fail(last_io_error());
    // Closed here: a failed close of a written file is a failed write.
    if (!CloseHandle(file.release())) return fail(last_io_error());
    return {};
}

Result<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
    // Replaces an existing file in one step, as rename(2) does.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_io_error());
    return {};
}

Result<void, IoError> remove_file(const fs::path& path) {
    if (!DeleteFileW(wide(path).c_str())) return fail(last_io_error());
    return {};
}

}  // namespace quillmar
