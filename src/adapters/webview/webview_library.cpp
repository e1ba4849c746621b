/*
 * Loads the web view library at run time and hands out its C functions as a table of typed
 * pointers. `load` opens the file, resolves each name, checks the version and pins the module, in
 * that order; a failure on the way closes the module and answers a text instead of an object. A
 * `WebviewLibrary` therefore exists only with a full table and a matching version, which lets
 * callers use the pointers without null checks.
 */
#include "adapters/webview/webview_library.h"

#include "adapters/webview/webview_library_platform.h"
#include "util/io.h"

namespace quillmar {

namespace {

// Our declarations follow this version's header.
constexpr unsigned int wanted_major = 0;
// Major and minor must match exactly while the patch is free: 0.12.3 passes, 0.11.9 and 0.13.0 are
// refused.
constexpr unsigned int wanted_minor = 12;

// F is deduced from the struct member passed as `out`, so the cast takes on whatever signature is
// declared there; nothing here can notice a signature that differs from the library's.
template <class F>
bool resolve(void* module, const char* name, F& out) {
    auto function = webview_system::find_function(module, name);
    if (!function) return false;
    out = reinterpret_cast<F>(function);
    return true;
}

}  // namespace

Result<std::shared_ptr<WebviewLibrary>> WebviewLibrary::load(const fs::path& path) {
    auto module = webview_system::open_library(path);
    if (!module) {
        return fail("the web view library " + path_text(path) + " could not be loaded: " +
                    module.error());
    }
    WebviewFunctions f{};
    const char* missing = nullptr;
    auto need = [&](const char* name, auto& out) {
        // After the first miss the remaining lookups are skipped, so the error names the first
        // missing function in the order below.
        if (!missing && !resolve(*module, name, out)) missing = name;
    };
    need("webview_create", f.create);
    need("webview_destroy", f.destroy);
    need("webview_run", f.run);
    need("webview_terminate", f.terminate);
    need("webview_dispatch", f.dispatch);
    need("webview_get_native_handle", f.get_native_handle);
    need("webview_navigate", f.navigate);
    need("webview_init", f.init);
    need("webview_eval", f.eval);
    need("webview_bind", f.bind);
    need("webview_return", f.return_);
    need("webview_version", f.version);
    if (missing) {
        webview_system::close_library(*module);
        return fail("the web view library " + path_text(path) + " has no function " + missing);
    }
    const WebviewVersionInfo* info = f.version();
    if (!info || info->major != wanted_major || info->minor != wanted_minor) {
        std::string found = info ? std::to_string(info->major) + "." + std::to_string(info->minor) +
                                       "." + std::to_string(info->patch)
                                 : std::string("unknown");
        // `info` points to data the module handed out, so `found` had to be built before this
        // unload.
        webview_system::close_library(*module);
        return fail("the web view library " + path_text(path) + " is version " + found +
                    "; version " + std::to_string(wanted_major) + "." +
                    std::to_string(wanted_minor) + " is needed");
    }
    // Pinned only after every check, so a refused file can still be unloaded, and while `module`
    // is open, because the POSIX version looks for a library that is already loaded.
    webview_system::keep_loaded(path);
    return std::shared_ptr<WebviewLibrary>(new WebviewLibrary(path, *module, f));
}

// Gives back only the handle taken by `load`; the pin keeps the code mapped.
WebviewLibrary::~WebviewLibrary() { webview_system::close_library(module_); }

std::string WebviewLibrary::version() const {
    const WebviewVersionInfo* info = functions_.version();
    return std::to_string(info->major) + "." + std::to_string(info->minor) + "." +
           std::to_string(info->patch);
}

Result<fs::path> default_webview_library_path() {
    auto program = webview_system::program_path();
    if (!program) return fail("the program's own folder is unknown: " + program.error());
    return program->parent_path() / webview_library_file_name;
}

}  // namespace quillmar
