#pragma once
// The webview library (webview 0.12, the build of the npm package
// webview-bun: libwebview.dll with WebView2 on Windows, libwebview-x64.so
// with GTK 4 and WebKitGTK 6.0 on Linux), loaded at run time.
//
// These are our own declarations of the few functions of its C API we call,
// written from its public header; `load` checks the library's version so
// that they cannot silently mismatch. Every web view holds the shared
// pointer of its library. Once loaded, the library stays in the process
// until it ends, even when the last pointer goes: GTK, WebKit and WebView2
// leave threads, registered types and window classes behind that point
// into it.
//
// `load` may be called on any thread. The functions themselves are the
// library's: apart from `terminate` and `dispatch`, call them on the thread
// that runs the web view's loop (see webview_page.h).

#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace quillmar {

namespace fs = std::filesystem;

// The library's version record (webview_version_info_t).
struct WebviewVersionInfo {
    unsigned int major;
    unsigned int minor;
    unsigned int patch;
    char version_number[32];
    char pre_release[48];
    char build_metadata[48];
};

// webview_native_handle_kind_t
enum WebviewHandleKind : int {
    webview_handle_ui_window = 0,  // GtkWindow* / HWND of the top-level window
    webview_handle_ui_widget = 1,  // GtkWidget* / HWND of the child window holding the browser
    webview_handle_browser_controller = 2,
};

// The library's error codes (webview_error_t): negative is a failure.
inline constexpr int webview_ok = 0;

// The functions we call. A web view handle (webview_t) is a void*.
struct WebviewFunctions {
    void* (*create)(int debug, void* window);
    int (*destroy)(void* webview);
    int (*run)(void* webview);
    int (*terminate)(void* webview);
    int (*dispatch)(void* webview, void (*fn)(void* webview, void* arg), void* arg);
    void* (*get_native_handle)(void* webview, int kind);
    int (*navigate)(void* webview, const char* url);
    int (*init)(void* webview, const char* js);
    int (*eval)(void* webview, const char* js);
    int (*bind)(void* webview, const char* name,
                void (*fn)(const char* id, const char* request, void* arg), void* arg);
    int (*return_)(void* webview, const char* id, int status, const char* result);
    const WebviewVersionInfo* (*version)();
};

class WebviewLibrary {
public:
    // Loads the file and resolves every function above; fails with a text
    // naming the file and the system's reason, the missing function or the
    // unexpected version.
    static Result<std::shared_ptr<WebviewLibrary>> load(const fs::path& path);

    ~WebviewLibrary();
    WebviewLibrary(const WebviewLibrary&) = delete;
    WebviewLibrary& operator=(const WebviewLibrary&) = delete;

    const WebviewFunctions& functions() const { return functions_; }
    const fs::path& path() const { return path_; }
    // "0.12.0"
    std::string version() const;

private:
    WebviewLibrary(fs::path path, void* module, const WebviewFunctions& functions)
        : path_(std::move(path)), module_(module), functions_(functions) {}

    fs::path path_;
    void* module_;
    WebviewFunctions functions_;
};

// The library's file name on this system: "libwebview.dll" or "libwebview-x64.so".
extern const char* const webview_library_file_name;

// Where the program keeps the library: beside its own executable.
Result<fs::path> default_webview_library_path();

}  // namespace quillmar
