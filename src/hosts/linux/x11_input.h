#pragma once
// Synthesised typing, key state and the focused window on X11, over an X
// connection of their own (any thread; calls are serialised).
//
// Typing goes through XTest, with the keyboard map read once per batch. A
// character that no key of the current layout gives (at level 1 or 2), or
// only a key that is one of this process's own shortcuts, is mapped onto a
// spare key code, one with no symbols, and that key is pressed. A spare is
// mapped anew (once every spare is taken, in this batch or an earlier one)
// or given back (on close) only once the windows typed into have read the
// keys (their answer to a _NET_WM_PING, else a short settle): a client looks
// a key up in the map as it reads the key.
//
// The modifiers held when a batch starts are let go for the batch, so the
// keys arrive as plain keys; afterwards the ones the user still holds on a
// keyboard of their own are pressed again.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ports/system.h"
#include "x11_key_grabs.h"

namespace quillmar {

class X11Input {
public:
    // Opens the display named by DISPLAY on first use.
    X11Input();
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    // Typing never presses these combinations.
    void avoid_key_grabs(std::shared_ptr<const X11KeyGrabs> grabs);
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
    std::shared_ptr<const X11KeyGrabs> grabs_;
    Impl* open();
};

// The executable of a process, from /proc.
std::optional<std::filesystem::path> executable_of_pid(pid_t pid);

}  // namespace quillmar
