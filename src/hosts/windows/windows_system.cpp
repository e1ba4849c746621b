#include "hosts/windows/windows_system.h"

#include <windows.h>
#include <bcrypt.h>
#include <dpapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "hosts/windows/win_util.h"
#include "util/io.h"

namespace quillmar {

using win::Handle;
using win::narrow;
using win::widen;

namespace {

constexpr int clipboard_open_attempts = 20;
constexpr DWORD clipboard_retry_ms = 25;

// Mutexes that were won stay open until the process ends.
std::mutex held_mutexes_lock;
std::vector<HANDLE> held_mutexes;

class EventSignal : public ShowPanelSignal {
public:
    explicit EventSignal(HANDLE event) : event_(event) {}
    bool wait() override { return WaitForSingleObject(event_.get(), INFINITE) == WAIT_OBJECT_0; }

private:
    Handle event_;
};

bool valid_utf16(std::wstring_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        wchar_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

fs::path wide_path(std::wstring_view units) { return fs::path(std::wstring(units)); }

// Only one child is being created at a time, so no child inherits the pipe
// ends meant for another (which would keep that pipe open).
std::mutex process_creation_lock;

// Reads a pipe to its end.
bool read_all(HANDLE pipe, std::string& out) {
    char buffer[4096];
    while (true) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
        if (read == 0) return true;
        out.append(buffer, read);
    }
}

// ShellExecuteW wants COM in a single-threaded apartment on its thread.
class ShellComScope {
public:
    ShellComScope()
        : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ShellComScope() {
        if (initialized_) CoUninitialize();
    }
    ShellComScope(const ShellComScope&) = delete;
    ShellComScope& operator=(const ShellComScope&) = delete;

private:
    bool initialized_;
};

std::int64_t shell_execute(const wchar_t* verb, const std::wstring& file, const std::wstring& params) {
    ShellComScope com;
    HINSTANCE result = ShellExecuteW(nullptr, verb, file.c_str(), params.empty() ? nullptr : params.c_str(),
                                     nullptr, SW_SHOWNORMAL);
    return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(result));
}

// The rows of a 32-bit top-down DIB of `bitmap`, BGRA turned into RGBA.
std::optional<std::vector<std::uint8_t>> bitmap_rgba(HDC dc, HBITMAP bitmap, std::uint32_t width,
                                                     std::uint32_t height) {
    if (!bitmap) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == 0) return std::nullopt;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

void destroy_icon(HICON icon) { DestroyIcon(icon); }
void delete_bitmap(HBITMAP bitmap) { DeleteObject(bitmap); }
void release_screen_dc(HDC dc) { ReleaseDC(nullptr, dc); }
void delete_dc(HDC dc) { DeleteDC(dc); }
using OwnedIcon = OwnedPtr<HICON__, destroy_icon>;
using OwnedBitmap = OwnedPtr<HBITMAP__, delete_bitmap>;
using ScreenDc = OwnedPtr<HDC__, release_screen_dc>;
using MemoryDc = OwnedPtr<HDC__, delete_dc>;

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction process_prng() {
    // bcryptprimitives.dll is missing on older systems (and Wine 8): a static
    // import would keep the program from starting there.
    static const auto function = reinterpret_cast<ProcessPrngFunction>(
        reinterpret_cast<void*>(win::system_function(L"bcryptprimitives.dll", "ProcessPrng")));
    return function;
}

Result<std::string> crypt_blob(std::string_view input, bool protect) {
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{};
    BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                      : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return fail(win::last_error_text());
    LocalMem<BYTE> data(out.pbData);
    std::string result(reinterpret_cast<const char*>(data.get()), out.cbData);
    SecureZeroMemory(data.get(), out.cbData);
    return result;
}

}  // namespace

InstanceMutex WindowsSystem::create_instance_mutex(const std::string& name) {
    win::SameUserAccess access;
    HANDLE mutex = CreateMutexW(access.get(), TRUE, widen(name).c_str());
    DWORD error = GetLastError();
    if (!mutex || mutex == INVALID_HANDLE_VALUE) return InstanceMutex::failed;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceMutex::already_exists;
    }
    std::lock_guard lock(held_mutexes_lock);
    held_mutexes.push_back(mutex);
    return InstanceMutex::acquired;
}

bool WindowsSystem::signal_show_panel(const std::string& name) {
    Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(name).c_str()));
    if (!event.valid()) return false;
    (void)SetEvent(event.get());
    return true;
}

std::unique_ptr<ShowPanelSignal> WindowsSystem::create_show_panel_signal(const std::string& name) {
    win::SameUserAccess access;
    HANDLE event = CreateEventW(access.get(), FALSE, FALSE, widen(name).c_str());
    if (!event || event == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<EventSignal>(event);
}

std::optional<fs::path> WindowsSystem::known_folder(KnownFolder folder) {
    const KNOWNFOLDERID& id =
        folder == KnownFolder::roaming_app_data ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
    win::CoTaskMem<wchar_t> path;  // freed on every path, as the call asks
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, path.out())) || !path.get())
        return std::nullopt;
    return wide_path(path.get());
}

fs::path WindowsSystem::temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return fs::path(L".");
    return wide_path(std::wstring_view(buffer, length));
}

std::optional<std::string> WindowsSystem::env(const std::string& name) {
    std::wstring key = widen(name);
    std::wstring value(256, L'\0');
    while (true) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            value.clear();
            break;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    if (!valid_utf16(value)) return std::nullopt;
    return narrow(value);
}

std::vector<fs::path> WindowsSystem::drive_roots() {
    std::vector<fs::path> roots;
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (drives & (1u << i)) {
            wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
            roots.push_back(fs::path(root));
        }
    }
    return roots;
}

Result<fs::path> WindowsSystem::current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(win::last_error_text());
        if (length < buffer.size()) {
            buffer.resize(length);
            return wide_path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Status WindowsSystem::set_clipboard_text(const std::string& utf8) {
    std::wstring text = widen(utf8);
    std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return fail("GlobalAlloc: " + win::last_error_text());
    void* locked = GlobalLock(block);
    if (!locked) {
        std::string error = "GlobalLock: " + win::last_error_text();
        GlobalFree(block);
        return fail(error);
    }
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(block);
    // Another program (a clipboard manager, a remote desktop) may have it
    // open for a moment.
    bool opened = OpenClipboard(static_cast<HWND>(clipboard_owner_));
    for (int attempt = 1; !opened && attempt < clipboard_open_attempts; ++attempt) {
        Sleep(clipboard_retry_ms);
        opened = OpenClipboard(static_cast<HWND>(clipboard_owner_));
    }
    if (!opened) {
        std::string error = "OpenClipboard: " + win::last_error_text();
        GlobalFree(block);
        return fail(error);
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
        std::string error = "SetClipboardData: " + win::last_error_text();
        CloseClipboard();
        GlobalFree(block);  // the clipboard did not take it
        return fail(error);
    }
    CloseClipboard();  // the clipboard owns the block now
    return {};
}

std::uint32_t WindowsSystem::send_key_inputs(std::span<const KeyInput> inputs) {
    if (inputs.empty()) return 0;
    std::vector<INPUT> events(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        INPUT& event = events[i];
        event.type = INPUT_KEYBOARD;
        DWORD flags = inputs[i].key_up ? KEYEVENTF_KEYUP : 0;
        if (inputs[i].kind == KeyInput::Kind::unicode) {
            event.ki.wScan = inputs[i].code;
            flags |= KEYEVENTF_UNICODE;
        } else {
            event.ki.wVk = inputs[i].code;
        }
        event.ki.dwFlags = flags;
    }
    return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

bool WindowsSystem::is_key_down(ModifierKey key) {
    int code = VK_CONTROL;
    switch (key) {
        case ModifierKey::control: code = VK_CONTROL; break;
        case ModifierKey::alt: code = VK_MENU; break;
        case ModifierKey::shift: code = VK_SHIFT; break;
        case ModifierKey::left_super: code = VK_LWIN; break;
        case ModifierKey::right_super: code = VK_RWIN; break;
    }
    return (GetAsyncKeyState(code) & 0x8000) != 0;
}

std::optional<fs::path> WindowsSystem::foreground_executable() {
    HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0) return std::nullopt;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.valid()) return std::nullopt;
    return process_image_path(process.get());
}

std::optional<fs::path> process_image_path(void* process) {
    // Paths may be far longer than MAX_PATH; the system's limit is 32767 units.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(static_cast<HANDLE>(process), 0, buffer.data(), &size))
            return path_from_utf8(narrow(std::wstring_view(buffer.data(), size)));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<IconPixels> WindowsSystem::executable_icon(const fs::path& executable) {
    OwnedIcon icon;
    UINT found = ExtractIconExW(executable.wstring().c_str(), 0, icon.out(), nullptr, 1);
    if (found == 0 || !icon) return std::nullopt;
    ICONINFO info{};
    if (!GetIconInfo(icon.get(), &info)) return std::nullopt;
    // The icon's bitmaps are copies of our own.
    OwnedBitmap colour_bitmap(info.hbmColor);
    OwnedBitmap mask_bitmap(info.hbmMask);
    BITMAP bitmap{};
    if (!colour_bitmap || GetObjectW(colour_bitmap.get(), sizeof bitmap, &bitmap) == 0) return std::nullopt;
    auto width = static_cast<std::uint32_t>(bitmap.bmWidth < 0 ? -bitmap.bmWidth : bitmap.bmWidth);
    auto height = static_cast<std::uint32_t>(bitmap.bmHeight < 0 ? -bitmap.bmHeight : bitmap.bmHeight);
    if (!width || !height) return std::nullopt;
    ScreenDc screen(GetDC(nullptr));
    if (!screen) return std::nullopt;
    MemoryDc memory(CreateCompatibleDC(screen.get()));
    if (!memory) return std::nullopt;
    auto colour = bitmap_rgba(memory.get(), colour_bitmap.get(), width, height);
    if (!colour) return std::nullopt;
    return IconPixels{width, height, std::move(*colour),
                      bitmap_rgba(memory.get(), mask_bitmap.get(), width, height)};
}

bool token_is_elevated(void* token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(static_cast<HANDLE>(token), TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    return elevation.TokenIsElevated != 0;
}

bool WindowsSystem::is_elevated() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
    return token_is_elevated(token.get());
}

std::int64_t WindowsSystem::relaunch_elevated(const std::vector<std::string>& arguments) {
    auto exe = current_exe();
    if (!exe) return static_cast<std::int64_t>(ERROR_FILE_NOT_FOUND);
    return shell_execute(L"runas", exe->wstring(), win::quote_arguments(arguments));
}

Status WindowsSystem::open_url(const std::string& url) {
    std::int64_t result = shell_execute(L"open", widen(url), L"");
    if (static_cast<std::uint64_t>(result) > 32) return {};
    return fail("ShellExecuteW answered " + std::to_string(result));
}

fs::path system_program_path(const fs::path& program) {
    if (program.has_parent_path() || program.is_absolute()) return program;
    wchar_t folder[MAX_PATH + 1];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return program;
    fs::path path = fs::path(std::wstring(folder, length)) / program;
    if (!path.has_extension()) path += L".exe";
    return path;
}

Result<ProcessOutput> WindowsSystem::run_process(const fs::path& program,
                                                 const std::vector<std::string>& arguments) {
    fs::path path = system_program_path(program);
    Handle out_read, out_write, err_read, err_write;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    PROCESS_INFORMATION process{};
    {
        std::lock_guard lock(process_creation_lock);
        if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
            !CreatePipe(err_read.out(), err_write.out(), &inherit, 0))
            return fail(win::last_error_text());
        SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;  // no input
        startup.hStdOutput = out_write.get();
        startup.hStdError = err_write.get();
        std::wstring line = win::command_line(path, arguments);
        if (!CreateProcessW(path.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                            &process))
            return fail(win::last_error_text());
        // Our copies of the write ends must go, or the reads never end.
        out_write.reset();
        err_write.reset();
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    ProcessOutput output;
    bool err_ok = true;
    std::thread err_reader([&] { err_ok = read_all(err_read.get(), output.stderr_bytes); });
    bool out_ok = read_all(out_read.get(), output.stdout_bytes);
    err_reader.join();
    if (!out_ok || !err_ok) return fail(win::last_error_text());
    if (WaitForSingleObject(process_handle.get(), INFINITE) != WAIT_OBJECT_0) return fail(win::last_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_handle.get(), &code)) return fail(win::last_error_text());
    output.exit_code = static_cast<int>(code);
    return output;
}

Status WindowsSystem::launch_installer(const fs::path& installer, const std::vector<std::string>& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = win::command_line(installer, arguments);
    if (!CreateProcessW(installer.wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
        return fail(win::last_error_text());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

const char* random_source_name() { return process_prng() ? "ProcessPrng" : "BCryptGenRandom"; }

Status WindowsSystem::random_bytes(std::span<std::uint8_t> out) {
    if (auto prng = process_prng()) {
        prng(out.data(), out.size());  // documented never to fail
        return {};
    }
    while (!out.empty()) {
        auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return fail("BCryptGenRandom failed with status " + std::to_string(status));
        out = out.subspan(chunk);
    }
    return {};
}

Result<std::string> WindowsSystem::protect_data(std::string_view plain) { return crypt_blob(plain, true); }

Result<std::string, UnprotectError> WindowsSystem::unprotect_data(std::string_view sealed) {
    // The user's own key is always at hand: a failure means the blob is not theirs.
    auto plain = crypt_blob(sealed, false);
    if (!plain) return fail(UnprotectError{UnprotectError::Kind::damaged, std::move(plain).error()});
    return std::move(*plain);
}

}  // namespace quillmar
