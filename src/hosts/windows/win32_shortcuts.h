#pragma once
// The global-shortcut port on Win32: RegisterHotKey on a message-only window
// of the main thread. The system reports only the press (WM_HOTKEY); the
// release is found by polling the key's state with GetAsyncKeyState until it
// is up.
//
// Made on the main thread; register and unregister run there too (a hot key
// belongs to the thread of its window).

#include <windows.h>

#include <memory>
#include <vector>

#include "ports/shortcuts.h"

namespace quillmar {

// How often a held shortcut's key is checked for its release.
inline constexpr UINT shortcut_release_poll_ms = 15;

class Win32Shortcuts : public GlobalShortcuts {
  public:
    static Result<std::unique_ptr<Win32Shortcuts>> create();
    ~Win32Shortcuts() override;
    Win32Shortcuts(const Win32Shortcuts&) = delete;
    Win32Shortcuts& operator=(const Win32Shortcuts&) = delete;

    void set_handler(ShortcutHandler handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;

    // The virtual key for a W3C key code under the current keyboard layout;
    // 0 for a code this port does not take.
    static UINT virtual_key_of_code(const std::string& code);

    struct Hotkey {
        Shortcut shortcut;
        int id = 0;
        UINT virtual_key = 0;
        bool down = false;
    };

  private:
    Win32Shortcuts() = default;
    friend struct ShortcutProcedure;
    void on_hotkey(int id);
    void on_poll(int id);
    void notify(const Shortcut& shortcut, ShortcutState state);

    HWND window_ = nullptr;
    ShortcutHandler handler_;
    std::vector<Hotkey> hotkeys_;
    int next_id_ = 1;
};

}  // namespace quillmar
