#pragma once
// The key combinations this process grabs on the X server for its global
// shortcuts. The typing side reads them so that a typed character never
// presses one of them: the grab would swallow the key and fire the shortcut.
// Any thread.

#include <mutex>
#include <vector>

namespace quillmar {

struct X11KeyGrab {
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask, without the lock bits
    bool operator==(const X11KeyGrab&) const = default;
};

class X11KeyGrabs {
public:
    void add(X11KeyGrab grab) {
        std::lock_guard lock(mutex_);
        grabs_.push_back(grab);
    }
    void remove(X11KeyGrab grab) {
        std::lock_guard lock(mutex_);
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it)
            if (*it == grab) {
                grabs_.erase(it);
                return;
            }
    }
    std::vector<X11KeyGrab> list() const {
        std::lock_guard lock(mutex_);
        return grabs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<X11KeyGrab> grabs_;
};

}  // namespace quillmar
