#include <windows.h>
#include <objbase.h>

#include <string>
#include <system_error>
#include <vector>

#include "adapters/webview/webview_library.h"
#include "adapters/webview/webview_library_platform.h"
#include "util/io_platform.h"

namespace quillmar {

const char* const webview_library_file_name = "libwebview.dll";

namespace webview_system {

// The library checks for the runtime first and answers nothing when it is
// missing; the other reasons (its windows could not be made) are rare.
const char* const create_failure_text =
    "no WebView2 runtime (webview_create answered nothing: the WebView2 runtime is missing "
    "or could not start)";

namespace {

// Whether a DLL of that name can be found: loaded already, beside `folder`'s
// library, or anywhere the system looks.
bool can_load(const std::string& name, const fs::path& folder) {
    std::wstring wide = fs::path(name).wstring();
    if (GetModuleHandleW(wide.c_str())) return true;
    if (HMODULE beside = LoadLibraryExW((folder / wide).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        FreeLibrary(beside);
        return true;
    }
    HMODULE found = LoadLibraryW(wide.c_str());
    if (!found) return false;
    FreeLibrary(found);
    return true;
}

// The DLLs the file imports that this system cannot load: what "module not
// found" means when the file itself is there.
std::vector<std::string> missing_imports(const fs::path& path) {
    std::vector<std::string> missing;
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return missing;
    // The handle of an image resource is tagged in its low bits.
    const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) &
                                                     ~static_cast<ULONG_PTR>(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
        nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress != 0) {
            for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
                 entry->Name != 0; ++entry) {
                std::string name(reinterpret_cast<const char*>(base + entry->Name));
                if (!can_load(name, path.parent_path())) missing.push_back(name);
            }
        }
    }
    FreeLibrary(image);
    return missing;
}

}  // namespace

Result<void*> open_library(const fs::path& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module) return static_cast<void*>(module);
    DWORD code = GetLastError();
    IoError error = last_io_error();
    std::error_code ignored;
    if (code == ERROR_MOD_NOT_FOUND && fs::exists(path, ignored)) {
        std::vector<std::string> missing = missing_imports(path);
        if (!missing.empty()) {
            std::string names;
            for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
            return fail("it needs " + names + ", which this system does not have (" + error.text + ")");
        }
    }
    return fail(error.text);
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
