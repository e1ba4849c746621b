#pragma once
// The system calls behind webview_library.h and webview_page.h, one
// implementation per platform (webview_library_posix.cpp, _windows.cpp).

#include <filesystem>
#include <string>

#include "util/result.h"

namespace quillmar::webview_system {

namespace fs = std::filesystem;

// The loaded module, or the system's reason it could not be loaded.
Result<void*> open_library(const fs::path& path);
// Null when the module has no such function.
void (*find_function(void* module, const char* name))();
void close_library(void* module);
// From now on the module is never unloaded: GTK, WebKit and WebView2 leave
// threads, registered types and window classes behind that point into it.
void keep_loaded(const fs::path& path);

// The running program's own file.
Result<fs::path> program_path();

// What the calling thread must have done before a web view is made inside
// `parent_window` (Windows: COM as a single-threaded apartment).
Status check_thread_for(void* parent_window);

// Why webview_create answers nothing on this system, as far as it is known.
extern const char* const create_failure_text;

}  // namespace quillmar::webview_system
