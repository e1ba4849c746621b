/*
 * Sends each log message to the error stream first and then, once a path is set, to the log file,
 * and turns fatal failures into a log line followed by exit code 101. An explicit panic and the
 * terminate handler meet in one exit routine, which logs through the same append function. The
 * path is shared state behind one mutex, which is released before the file is touched.
 */
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include "util/io.h"
#include "util/threads.h"
#include "util/time.h"

namespace quillmar {
namespace {

std::mutex path_mutex;
std::optional<fs::path> current_path;

}  // namespace

bool set_log_path(const fs::path& path) {
    std::lock_guard lock(path_mutex);
    if (current_path) return false;
    current_path = path;
    return true;
}

// The pointer outlives the lock because a path, once set, stays in place until the test reset.
const fs::path* log_path() {
    std::lock_guard lock(path_mutex);
    return current_path ? &*current_path : nullptr;
}

void reset_log_path_for_tests() {
    std::lock_guard lock(path_mutex);
    current_path.reset();
}

void append_log(std::string_view message) {
    std::string stream_line = "[quillmar] " + std::string(message) + "\n";
    std::fwrite(stream_line.data(), 1, stream_line.size(), stderr);

    const fs::path* path = log_path();
    if (!path) return;
    std::error_code code;
    auto size = fs::file_size(*path, code);
    // The size is checked before the append: a file of exactly 1048576 bytes still takes this
    // line, and the next call moves it. A missing file sets the code, which skips the move.
    if (!code && size > log_rotate_bytes) {
        fs::rename(*path, with_extension(*path, "log.old"), code);
    }
    std::string line = local_time_text(std::chrono::system_clock::now()) + " " +
                       std::string(message) + "\n";
    (void)append_file(*path, line);
}

std::string panic_line(std::string_view thread_name, std::string_view location,
                       std::string_view payload) {
    return "PANIC in thread \"" + std::string(thread_name) + "\" at " + std::string(location) +
           ": " + std::string(payload);
}

namespace {

[[noreturn]] void report_and_exit(std::string_view location, std::string_view payload) {
    std::string thread = current_thread_name();
    append_log(panic_line(thread, location, payload));
    // The runtime's own report, as the default hook prints it.
    std::fprintf(stderr, "thread '%s' panicked at %.*s:\n%.*s\n", thread.c_str(),
                 static_cast<int>(location.size()), location.data(),
                 static_cast<int>(payload.size()), payload.data());
    std::fflush(stderr);
    // Skips atexit handlers and static destructors, which could touch state that other threads
    // still use.
    std::_Exit(101);
}

void on_terminate() {
    std::string payload = "no message";
    // Null when terminate was called without an active exception; the payload then stays "no
    // message".
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            payload = e.what();
        } catch (const std::string& text) {
            payload = text;
        } catch (const char* text) {
            payload = text;
        } catch (...) {
        }
    }
    report_and_exit("<unknown>:0", payload);
}

}  // namespace

void install_panic_hook() { std::set_terminate(on_terminate); }

void panic(std::string_view message, SourceLocation where) {
    std::string location = std::string(where.file) + ":" + std::to_string(where.line);
    report_and_exit(location, message);
}

void spawn_or_panic(std::string name, std::function<void()> body, ThreadSpawner spawn,
                    SourceLocation where) {
    // Handing `where` on makes the panic name the caller's line, not this one.
    if (!spawn(std::move(name), std::move(body))) panic("failed to spawn thread", where);
}

}  // namespace quillmar
