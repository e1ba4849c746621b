#pragma once
// Global shortcuts on X11: key grabs on the root window of an X connection of
// their own, for every combination of the lock keys (Caps, Num, Scroll), so
// the shortcut works whatever lock is on. The connection is watched by the
// GLib main context of the main thread, where presses and releases reach the
// handler; key auto-repeat is filtered out (one press, one release).

#include <map>
#include <memory>

#include "ports/shortcuts.h"
#include "x11_key_grabs.h"

namespace quillmar {

class X11Shortcuts : public GlobalShortcuts {
public:
    // Opens the X connection named by DISPLAY; fails when there is none.
    static Result<std::unique_ptr<X11Shortcuts>> create();
    ~X11Shortcuts() override;

    void set_handler(ShortcutHandler handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;

    // The combinations grabbed now, for the typing side to keep clear of.
    std::shared_ptr<const X11KeyGrabs> key_grabs() const;

    // The X keysym of a key `code` ("KeyD" -> XK_d); 0 when unknown.
    static unsigned long keysym_of_code(const std::string& code);

private:
    struct Impl;
    explicit X11Shortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar
