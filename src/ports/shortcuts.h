#pragma once
// The global-shortcut plug-in: system-wide key combinations whose presses and
// releases reach one handler on the main thread.
//
// Threads: register and unregister run on the main thread (the core hands
// calls from other threads to the loop). When the combination is held by
// another program, the error text contains "already registered".

#include <cstdint>
#include <functional>
#include <string>

#include "util/result.h"

namespace quillmar {

enum Modifier : std::uint8_t {
    modifier_alt = 1,
    modifier_control = 2,
    modifier_shift = 4,
    modifier_super = 8,
};

struct Shortcut {
    std::uint8_t modifiers = 0;  // Modifier bits
    std::string code;            // W3C UI Events `code` of the key, e.g. "KeyD", "F5"

    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Set once before the loop starts.
    virtual void set_handler(ShortcutHandler handler) = 0;
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
    virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace quillmar
