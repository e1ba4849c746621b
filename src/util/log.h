#pragma once
// The log: one time-stamped line per call in the data folder's
// "quillmar.log" (rotated to "quillmar.log.old" above 1 MiB), and a copy on
// the error stream. Any thread; never fails towards the caller.
//
// The panic path: `panic` and uncaught exceptions write
// "PANIC in thread "name" at file:line: message" and end the process with 101.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/threads.h"

namespace quillmar {

inline constexpr std::uintmax_t log_rotate_bytes = 1048576;

void append_log(std::string_view message);

// Runs a handler called from the system or a C library, never letting an
// exception unwind into it: a failure becomes the log line "<what> failed".
template <class F>
void guarded(const char* what, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        append_log(std::string(what) + " failed: " + error.what());
    } catch (...) {
        append_log(std::string(what) + " failed");
    }
}

// LOG_PATH: set once by the set-up step; false when it was already set.
bool set_log_path(const std::filesystem::path& path);
const std::filesystem::path* log_path();
// Tests start each case from an unset path.
void reset_log_path_for_tests();

// Installs the terminate handler that logs uncaught exceptions as panics.
void install_panic_hook();

// The panic line without ending the process (also used by the hook).
std::string panic_line(std::string_view thread_name, std::string_view location,
                       std::string_view payload);

// The caller's file and line. Not std::source_location: clang before 15 lacks
// the builtin that libstdc++ builds it on; these two builtins both compilers have.
struct SourceLocation {
    const char* file;
    unsigned line;
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

[[noreturn]] void panic(std::string_view message,
                        SourceLocation where = SourceLocation::current());

using ThreadSpawner = Status (*)(std::string name, std::function<void()> body);

// Starts a named thread through `spawn`; a refusal is the panic "failed to
// spawn thread", since the app cannot go on without it.
void spawn_or_panic(std::string name, std::function<void()> body,
                    ThreadSpawner spawn = spawn_detached,
                    SourceLocation where = SourceLocation::current());

}  // namespace quillmar
