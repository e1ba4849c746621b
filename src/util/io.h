#pragma once
// File helpers with the error texts the pages and log lines show: the
// system's message followed by "(os error N)".

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/owned.h"
#include "util/result.h"

namespace quillmar {

namespace fs = std::filesystem;

struct IoError {
    std::string text;
    bool not_found = false;
};

std::string io_error_text(const std::error_code& code);
IoError io_error(const std::error_code& code);
IoError last_io_error();  // errno, or GetLastError on Windows

// A path as display text (invalid sequences replaced by U+FFFD).
std::string path_text(const fs::path& path);
fs::path path_from_utf8(std::string_view text);

Result<std::string, IoError> read_file_bytes(const fs::path& path);
inline void close_stream(std::FILE* file) { std::fclose(file); }
using OwnedStream = OwnedPtr<std::FILE, close_stream>;
// The file as a binary C stream for reading, closed by its owner; none
// when it cannot be opened.
OwnedStream open_read_stream(const fs::path& path);
// The whole file as UTF-8 text; invalid UTF-8 fails with
// "stream did not contain valid UTF-8".
Result<std::string, IoError> read_file_text(const fs::path& path);
// Creates or truncates.
Result<void, IoError> write_file(const fs::path& path, std::string_view bytes);
// Creates or truncates, and flushes the file to disk before answering.
Result<void, IoError> write_file_synced(const fs::path& path, std::string_view bytes);
// Writes `bytes` to `temporary`, flushes it to disk and renames it over
// `path`, so a crash leaves either the old or the new file. On a failed
// rename the temporary file is left in place.
Result<void, IoError> replace_file(const fs::path& path, const fs::path& temporary,
                                   std::string_view bytes);
Result<void, IoError> append_file(const fs::path& path, std::string_view bytes);
Result<void, IoError> rename_file(const fs::path& from, const fs::path& to);
Result<void, IoError> remove_file(const fs::path& path);
Result<void, IoError> make_directories(const fs::path& path);

// `path` with its last extension replaced: ("settings.json", "json.tmp") ->
// "settings.json.tmp"; ("quillmar.log", "log.old") -> "quillmar.log.old".
fs::path with_extension(const fs::path& path, std::string_view extension);

}  // namespace quillmar
