#include <windows.h>
#include <objbase.h>

#include <string>

#include "platform/webview/webview_library.h"
#include "platform/webview/webview_library_platform.h"
#include "util/io_platform.h"

namespace quillmar {

const char* const webview_library_file_name = "libwebview.dll";

namespace webview_system {

// The library checks for the runtime first and answers nothing when it is
// missing; the other reasons (its windows could not be made) are rare.
const char* const create_failure_text =
    "no WebView2 runtime (webview_create answered nothing: the WebView2 runtime is missing "
    "or could not start)";

Result<void*> open_library(const fs::path& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) return fail(last_io_error().text);
    return static_cast<void*>(module);
}

void (*find_function(void* module, const char* name))() {
    // GetProcAddress answers FARPROC; void (*)() stands for any function type.
    return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_library(void* module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void keep_loaded(const fs::path& path) {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path.c_str(), &pinned);
}

Result<fs::path> program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(last_io_error().text);
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// WebView2 inside a window of ours needs COM as a single-threaded apartment
// on this thread; without it its start fails in ways that say nothing.
Status check_thread_for(void* parent_window) {
    if (!parent_window) return {};  // the library then sets COM up itself
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    HRESULT hr = CoGetApartmentType(&type, &qualifier);
    if (hr == CO_E_NOTINITIALIZED) {
        return fail(
            "COM is not initialised on this thread: call CoInitializeEx with "
            "COINIT_APARTMENTTHREADED before making a web view in a window");
    }
    if (FAILED(hr)) return fail("the thread's COM apartment is unknown: " + os_io_error(hr).text);
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) {
        return fail(
            "this thread's COM apartment is not single-threaded: the web view needs "
            "CoInitializeEx with COINIT_APARTMENTTHREADED");
    }
    return {};
}

}  // namespace webview_system
}  // namespace quillmar
