#pragma once
// The system calls behind util/io.h, one implementation per platform
// (io_posix.cpp, io_windows.cpp).

#include <string_view>

#include "util/io.h"

namespace quillmar {

// The system's text for one of its error numbers with "(os error N)".
IoError os_io_error(unsigned long code);

enum class WriteMode { truncate, append };

// Creates the file when missing; `sync` flushes it to disk before closing.
Result<void, IoError> write_bytes(const fs::path& path, std::string_view bytes, WriteMode mode,
                                  bool sync);

}  // namespace quillmar
