#include "hosts/windows/win32_shortcuts.h"

#ifndef _WIN32
static_assert(false, "This file must only be used for Windows");
#endif

#include <exception>

#include "hosts/windows/win_util.h"
#include "util/log.h"
#include "voice/shortcut.h"

namespace quillmar {
namespace {

constexpr const wchar_t* shortcut_class = L"QuillmarShortcutWindow";

struct CodeKey {
    const char* code;
    UINT virtual_key;
};

constexpr CodeKey named_keys[] = {
    {"Tab", VK_TAB},
    {"Escape", VK_ESCAPE},
    {"End", VK_END},
    {"Home", VK_HOME},
    {"Space", VK_SPACE},
    {"Enter", VK_RETURN},
    {"Pause", VK_PAUSE},
    {"Delete", VK_DELETE},
    {"Insert", VK_INSERT},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"ArrowUp", VK_UP},
    {"ArrowDown", VK_DOWN},
    {"ArrowLeft", VK_LEFT},
    {"ArrowRight", VK_RIGHT},
    {"CapsLock", VK_CAPITAL},
    {"Backspace", VK_BACK},
    {"ScrollLock", VK_SCROLL},
    {"PrintScreen", VK_SNAPSHOT},
};

// Punctuation codes name a key position: its scan code gives the layout's
// virtual key, the US one where the layout has none.
struct CodeScan {
    const char* code;
    UINT scan_code;
    UINT us_virtual_key;
};

constexpr CodeScan position_keys[] = {
    {"Quote", 0x28, VK_OEM_7},     {"Comma", 0x33, VK_OEM_COMMA},
    {"Minus", 0x0C, VK_OEM_MINUS}, {"Period", 0x34, VK_OEM_PERIOD},
    {"Slash", 0x35, VK_OEM_2},     {"Semicolon", 0x27, VK_OEM_1},
    {"Equal", 0x0D, VK_OEM_PLUS},  {"BracketLeft", 0x1A, VK_OEM_4},
    {"Backslash", 0x2B, VK_OEM_5}, {"BracketRight", 0x1B, VK_OEM_6},
    {"Backquote", 0x29, VK_OEM_3},
};

UINT hotkey_modifiers(std::uint8_t modifiers) {
    UINT mask = MOD_NOREPEAT;
    if (modifiers & modifier_alt) mask |= MOD_ALT;
    if (modifiers & modifier_control) mask |= MOD_CONTROL;
    if (modifiers & modifier_shift) mask |= MOD_SHIFT;
    if (modifiers & modifier_super) mask |= MOD_WIN;
    return mask;
}

}  // namespace

struct ShortcutProcedure {
    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
        auto* self = reinterpret_cast<Win32Shortcuts*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_HOTKEY) {
            guarded("shortcut", [&] { self->on_hotkey(static_cast<int>(wparam)); });
            return 0;
        }
        if (self && msg == WM_TIMER) {
            guarded("shortcut", [&] { self->on_poll(static_cast<int>(wparam)); });
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
};

Result<std::unique_ptr<Win32Shortcuts>> Win32Shortcuts::create() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &ShortcutProcedure::procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = shortcut_class;
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("the shortcut window class could not be registered: " + win::last_error_text());
    std::unique_ptr<Win32Shortcuts> self(new Win32Shortcuts());
    self->window_ = CreateWindowExW(0, shortcut_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (!self->window_)
        return fail("the shortcut window could not be created: " + win::last_error_text());
    SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
    return self;
}

Win32Shortcuts::~Win32Shortcuts() {
    for (const auto& hotkey : hotkeys_) {
        KillTimer(window_, static_cast<UINT_PTR>(hotkey.id));
        UnregisterHotKey(window_, hotkey.id);
    }
    if (window_) DestroyWindow(window_);
}

void Win32Shortcuts::set_handler(ShortcutHandler handler) {
    handler_ = std::move(handler);
}

UINT Win32Shortcuts::virtual_key_of_code(const std::string& code) {
    auto parts = key_code_parts(code);
    if (!parts) return 0;
    switch (parts->kind) {
        case KeyCodeParts::Kind::letter:
        case KeyCodeParts::Kind::digit:
            return static_cast<UINT>(parts->character);  // the virtual keys of A-Z and 0-9
        case KeyCodeParts::Kind::function:
            return static_cast<UINT>(VK_F1 + parts->function - 1);
        case KeyCodeParts::Kind::named:
            break;
    }
    for (const auto& key : named_keys)
        if (code == key.code) return key.virtual_key;
    for (const auto& key : position_keys) {
        if (code != key.code) continue;
        UINT mapped = MapVirtualKeyW(key.scan_code, MAPVK_VSC_TO_VK);
        return mapped != 0 ? mapped : key.us_virtual_key;
    }
    return 0;
}

Status Win32Shortcuts::register_shortcut(const Shortcut& shortcut) {
    UINT virtual_key = virtual_key_of_code(shortcut.code);
    if (virtual_key == 0) return fail("unsupported key " + shortcut.code);
    for (const auto& hotkey : hotkeys_)
        if (hotkey.shortcut == shortcut)
            return fail(shortcut_label(shortcut) + " is already registered");
    int id = next_id_;
    if (!RegisterHotKey(window_, id, hotkey_modifiers(shortcut.modifiers), virtual_key)) {
        DWORD error = GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
            return fail(shortcut_label(shortcut) + " is already registered by another application");
        return fail("could not register " + shortcut_label(shortcut) + ": " +
                    win::error_text(error));
    }
    ++next_id_;
    hotkeys_.push_back(Hotkey{shortcut, id, virtual_key, false});
    return {};
}

Status Win32Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
    for (auto it = hotkeys_.begin(); it != hotkeys_.end(); ++it) {
        if (!(it->shortcut == shortcut)) continue;
        KillTimer(window_, static_cast<UINT_PTR>(it->id));
        UnregisterHotKey(window_, it->id);
        hotkeys_.erase(it);
        return {};
    }
    return fail(shortcut_label(shortcut) + " is not registered");
}

void Win32Shortcuts::on_hotkey(int id) {
    for (auto& hotkey : hotkeys_) {
        if (hotkey.id != id) continue;
        if (hotkey.down) return;  // still held
        hotkey.down = true;
        SetTimer(window_, static_cast<UINT_PTR>(id), shortcut_release_poll_ms, nullptr);
        notify(hotkey.shortcut, ShortcutState::pressed);
        return;
    }
}

void Win32Shortcuts::on_poll(int id) {
    for (auto& hotkey : hotkeys_) {
        if (hotkey.id != id) continue;
        if (GetAsyncKeyState(static_cast<int>(hotkey.virtual_key)) & 0x8000) return;
        KillTimer(window_, static_cast<UINT_PTR>(id));
        hotkey.down = false;
        notify(hotkey.shortcut, ShortcutState::released);
        return;
    }
    KillTimer(window_, static_cast<UINT_PTR>(id));
}

void Win32Shortcuts::notify(const Shortcut& shortcut, ShortcutState state) {
    // A copy: the handler may unregister the shortcut it is told about.
    Shortcut copy = shortcut;
    if (handler_) handler_(copy, state);
}

}  // namespace quillmar
