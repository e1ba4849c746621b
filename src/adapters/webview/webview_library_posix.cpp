#include <dlfcn.h>

#include <system_error>

#include "adapters/webview/webview_library.h"
#include "adapters/webview/webview_library_platform.h"
#include "util/io.h"

namespace quillmar {

const char* const webview_library_file_name = "libwebview-x64.so";

namespace webview_system {

const char* const create_failure_text =
    "webview_create answered nothing (no display, or GTK 4 could not start)";

Result<void*> open_library(const fs::path& path) {
    // RTLD_LOCAL: the library and the GTK 4 it brings stay out of the
    // program's own symbol lookups.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        return fail(std::string(reason ? reason : "unknown reason"));
    }
    return module;
}

void (*find_function(void* module, const char* name))() {
    return reinterpret_cast<void (*)()>(dlsym(module, name));
}

void close_library(void* module) {
    if (module) dlclose(module);
}

void keep_loaded(const fs::path& path) {
    // The handle this takes is never given back.
    dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

Result<fs::path> program_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail(io_error_text(error));
    return path;
}

Status check_thread_for(void*) { return {}; }

}  // namespace webview_system
}  // namespace quillmar
