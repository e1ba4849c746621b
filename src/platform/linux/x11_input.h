#pragma once
// Synthesised typing, key state and the focused window on X11, over an X
// connection of their own (any thread; calls are serialised).
//
// Typing goes through XTest. A character that no key of the current layout
// gives (at level 1 or 2) is mapped onto a spare key code, one with no
// symbols, and that key is pressed; the spare mappings stay until the
// connection closes, so a client that reads the keyboard map late still
// sees the character the key was pressed for.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/system.h"

namespace quillmar {

class X11Input {
public:
    // Opens the display named by DISPLAY on first use.
    X11Input();
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    std::uint32_t send_key_inputs(std::span<const KeyInput> inputs);
    bool is_key_down(ModifierKey key);

    // The process behind the active window (_NET_ACTIVE_WINDOW, else the
    // input focus), from its _NET_WM_PID.
    std::optional<pid_t> focused_pid();
    // The window icon (_NET_WM_ICON, the size nearest 32 from above) of a
    // top-level window whose process runs `executable`, the focused one first.
    std::optional<IconPixels> icon_of_executable(const std::filesystem::path& executable);

private:
    struct Impl;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
    Impl* open();
};

// The executable of a process, from /proc.
std::optional<std::filesystem::path> executable_of_pid(pid_t pid);

}  // namespace quillmar
