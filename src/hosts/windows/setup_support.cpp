#include "hosts/windows/setup_support.h"

#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <fstream>

#include "hosts/windows/authenticode.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
#include "ports/http.h"
#include "util/io.h"
#include "util/text.h"

namespace quillmar {

using win::ComRef;

namespace {

// COM in a single-threaded apartment for the shell's objects, on this thread.
class ShellApartment {
public:
    ShellApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ShellApartment() {
        if (initialized_) CoUninitialize();
    }
    ShellApartment(const ShellApartment&) = delete;
    ShellApartment& operator=(const ShellApartment&) = delete;

private:
    bool initialized_;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocString(text.c_str())) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

std::string hresult_text(const char* step, HRESULT hr) {
    return std::string(step) + " failed: " + win::error_text(static_cast<DWORD>(hr));
}

// The desktop's shell object in Explorer, asked to start the program: it
// runs with Explorer's token, that is unelevated as the logged-on user.
Status start_through_desktop(const fs::path& program, const std::vector<std::string>& arguments) {
    ShellApartment apartment;
    ComRef<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  windows.out_void());
    if (FAILED(hr)) return fail(hresult_text("the shell's window list", hr));
    VARIANT empty;
    VariantInit(&empty);
    long desktop_window = 0;
    ComRef<IDispatch> desktop;
    hr = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH, desktop.out());
    if (hr != S_OK || !desktop) return fail(hresult_text("finding the desktop", hr == S_OK ? E_FAIL : hr));
    ComRef<IServiceProvider> services;
    hr = desktop->QueryInterface(IID_IServiceProvider, services.out_void());
    if (FAILED(hr)) return fail(hresult_text("the desktop's services", hr));
    ComRef<IShellBrowser> browser;
    hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void());
    if (FAILED(hr)) return fail(hresult_text("the desktop's browser", hr));
    ComRef<IShellView> view;
    hr = browser->QueryActiveShellView(view.out());
    if (FAILED(hr) || !view) return fail(hresult_text("the desktop's view", FAILED(hr) ? hr : E_FAIL));
    ComRef<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void());
    if (FAILED(hr)) return fail(hresult_text("the desktop's background", hr));
    ComRef<IShellFolderViewDual> folder_view;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void());
    if (FAILED(hr)) return fail(hresult_text("the desktop's folder view", hr));
    ComRef<IDispatch> application;
    hr = folder_view->get_Application(application.out());
    if (FAILED(hr) || !application) return fail(hresult_text("the shell application", FAILED(hr) ? hr : E_FAIL));
    ComRef<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, shell.out_void());
    if (FAILED(hr)) return fail(hresult_text("the shell's dispatch", hr));

    Bstr file(program.wstring());
    Bstr folder(program.parent_path().wstring());
    Bstr params(win::quote_arguments(arguments));
    VARIANT args, directory, operation = empty, show;
    VariantInit(&args);
    args.vt = VT_BSTR;
    args.bstrVal = params.get();
    VariantInit(&directory);
    directory.vt = VT_BSTR;
    directory.bstrVal = folder.get();
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    hr = shell->ShellExecute(file.get(), args, directory, operation, show);
    if (FAILED(hr)) return fail(hresult_text("the shell's start", hr));
    return {};
}

Status start_directly(const fs::path& program, const std::vector<std::string>& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = win::command_line(program, arguments);
    std::wstring folder = program.parent_path().wstring();
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, folder.c_str(), &startup, &process))
        return fail(win::last_error_text());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace

std::vector<std::string> missing_system_dlls(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& name : names) {
        // As data: nothing of it runs; only the system folder counts.
        HMODULE module = LoadLibraryExW(win::widen(name).c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_AS_DATAFILE);
        if (module)
            FreeLibrary(module);
        else
            missing.push_back(name);
    }
    return missing;
}

Status download_to_file(HttpClient& http, const std::string& url, const fs::path& file) {
    if (!starts_with(url, "https://")) return fail("refused to download from " + url + ": not an https address");
    // Into a file beside it, which takes the name only once it is whole.
    fs::path part = file;
    part += ".part";
    std::ofstream out;
    std::optional<std::string> failure;
    auto got = http.get(
        {url, {}, {}},
        [&](const HttpResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
                failure = url + " answered " + head.status_text;
                return false;
            }
            out.open(part, std::ios::binary | std::ios::trunc);
            if (!out) {
                failure = "could not write " + path_text(part);
                return false;
            }
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            if (out) return true;
            failure = "could not write " + path_text(part);
            return false;
        });
    if (out.is_open()) {
        out.close();
        if (out.fail() && !failure) failure = "could not write " + path_text(part);
    }
    if (!failure && !got) failure = got.error();
    std::error_code code;
    if (!failure) {
        fs::rename(part, file, code);
        if (code) failure = "could not write " + path_text(file) + ": " + code.message();
    }
    if (failure) {
        fs::remove(part, code);
        return fail(*failure);
    }
    return {};
}

Result<std::uint32_t> run_and_wait(const fs::path& program, const std::vector<std::string>& arguments) {
    ShellApartment apartment;
    std::wstring file = program.wstring();
    std::wstring params = win::quote_arguments(arguments);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        if (GetLastError() == ERROR_CANCELLED) return fail("declined");
        return fail(win::last_error_text());
    }
    if (!info.hProcess) return fail("the shell started no process");
    win::Handle process(info.hProcess);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail(win::last_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return fail(win::last_error_text());
    return static_cast<std::uint32_t>(code);
}

Status start_as_user(const fs::path& program, const std::vector<std::string>& arguments) {
    std::error_code code;
    if (!fs::is_regular_file(program, code)) return fail("there is no program " + path_text(program));
    WindowsSystem system;
    if (!system.is_elevated()) return start_directly(program, arguments);
    if (start_through_desktop(program, arguments)) return {};
    // No desktop shell to ask (none runs, or another one): this process's
    // own rights are all there is.
    return start_directly(program, arguments);
}

RuntimeInstallOutcome install_visual_cpp_runtime(HttpClient& http, const std::string& url, const fs::path& file) {
    using enum RuntimeInstall;
    if (auto got = download_to_file(http, url, file); !got)
        return {not_downloaded, "The Visual C++ Redistributable could not be downloaded: " + got.error()};
    struct Removed {
        const fs::path& file;
        ~Removed() {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } removed{file};
    // Held open without sharing writes or deletes from the check until its
    // process has ended: what runs is what was checked.
    win::Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid())
        return {refused, "The downloaded Visual C++ Redistributable cannot be read: " + win::last_error_text()};
    if (auto verified = verify_microsoft_signature(file, held.get()); !verified)
        return {refused, "The downloaded Visual C++ Redistributable was refused: " + verified.error()};
    auto ran = run_and_wait(file, {"/install", "/passive", "/norestart"});
    if (!ran) return {failed, "The Visual C++ Redistributable was not installed: " + ran.error()};
    // 3010: installed, a restart finishes it; 1638: a newer one is there.
    if (*ran != 0 && *ran != 3010 && *ran != 1638)
        return {failed, "The Visual C++ Redistributable's installer ended with code " + std::to_string(*ran)};
    auto missing = missing_system_dlls(visual_cpp_runtime_dlls);
    if (!missing.empty()) return {failed, "The Visual C++ runtime is still missing: " + joined(missing)};
    return {installed, "the Visual C++ runtime is installed"};
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace quillmar
