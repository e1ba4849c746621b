#include "x11_input.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToError
#undef min  // Xlibint.h's macros
#undef max
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#undef Status  // Xlib's macro; ours is the Result type

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "util/owned.h"

namespace quillmar {
namespace {

void free_x(void* data) { XFree(data); }
// Memory Xlib handed out, freed by its owner.
template <class T>
using XOwned = OwnedPtr<T, free_x>;

// A window property as XGetWindowProperty answers it: `count` items of
// `format` bits; no data when the window has no such property.
struct WindowProperty {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    XOwned<unsigned char> data;
};

KeySym keysym_of_char(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    if (cp == 0x1b) return XK_Escape;
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp > 0x10ffff) return NoSymbol;
    return 0x01000000 | cp;
}

// The Windows virtual keys the core sends (Ctrl+V for the paste, and the few
// others a caller might).
KeySym keysym_of_virtual_key(std::uint16_t vk) {
    if (vk >= 0x41 && vk <= 0x5a) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    switch (vk) {
        case 0x08: return XK_BackSpace;
        case 0x09: return XK_Tab;
        case 0x0d: return XK_Return;
        case 0x10: return XK_Shift_L;
        case 0x11: return XK_Control_L;
        case 0x12: return XK_Alt_L;
        case 0x1b: return XK_Escape;
        case 0x20: return XK_space;
        case 0x5b: return XK_Super_L;
        case 0x5c: return XK_Super_R;
        default: return NoSymbol;
    }
}

bool is_lock_keysym(KeySym keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
           keysym == XK_Scroll_Lock;
}

bool is_down(const char keys[32], KeyCode code) { return keys[code / 8] & (1 << (code % 8)); }

// How long a client that does not answer pings gets to read the keys before
// a spare key code it may still look up is mapped anew or given back.
constexpr std::chrono::milliseconds read_settle{300};
// How long a client that answers pings may take to do so: a busy one takes
// about a second for 500 keys on a loaded machine.
constexpr std::chrono::seconds ping_limit{3};

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// An error on this side's own connection is expected (a window closed
// while we asked about it: the call itself fails) and is only counted. It
// never reaches the process's error handler, which is shared with GDK's
// connections (and whose default ends the program): the connection keeps
// its errors through its own table of error converters.
std::mutex own_connections_mutex;
std::map<Display*, unsigned long> own_connections;  // errors seen on each

Bool keep_own_error(Display* display, XErrorEvent*, xError*) {
    std::lock_guard lock(own_connections_mutex);
    if (auto it = own_connections.find(display); it != own_connections.end()) ++it->second;
    return False;  // not passed on to the handler
}

void keep_errors_of(Display* display) {
    {
        std::lock_guard lock(own_connections_mutex);
        own_connections[display] = 0;
    }
    for (int code = 0; code < 256; ++code) XESetWireToError(display, code, keep_own_error);
}

void forget_errors_of(Display* display) {
    std::lock_guard lock(own_connections_mutex);
    own_connections.erase(display);
}

unsigned long errors_of(Display* display) {
    std::lock_guard lock(own_connections_mutex);
    auto it = own_connections.find(display);
    return it == own_connections.end() ? 0 : it->second;
}

}  // namespace

struct X11Input::Impl {
    using Clock = std::chrono::steady_clock;
    struct Resolved {
        KeyCode keycode = 0;
        bool shift = false;
    };

    Display* display = nullptr;
    Window root = 0;
    int min_keycode = 0;
    int max_keycode = 0;
    bool has_xi2 = false;
    Atom wm_protocols = None;
    Atom net_wm_ping = None;
    // The keyboard map, read once per batch and kept in step with our own
    // changes to it.
    int per = 0;
    std::vector<KeySym> keymap;
    std::vector<KeyCode> spares;
    std::map<KeySym, KeyCode> scratch;  // our mappings on spare key codes
    std::map<KeyCode, KeySym> scratch_of;
    std::size_t next_spare = 0;
    // The key codes typed on, and the windows typed into, since the targets
    // last read their keys: a spare among them is not mapped anew before.
    std::set<KeyCode> unread;
    std::set<Window> unread_targets;
    std::vector<X11KeyGrab> avoid;
    // Modifiers pressed again for a user who still held them after a batch.
    std::vector<KeyCode> held_for_user;
    Window target = 0;  // where the last batch went
    Clock::time_point last_sent{};

    ~Impl() {
        if (!display) return;
        // Give the spare key codes back their empty mapping, once the target
        // has looked up the keys typed on them.
        if (!scratch_of.empty()) {
            wait_until_all_read(last_sent);
            for (const auto& [keycode, keysym] : scratch_of) {
                (void)keysym;
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(display, keycode, 2, none, 1);
            }
        }
        XSync(display, False);
        XCloseDisplay(display);
        forget_errors_of(display);
    }

    bool open() {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        keep_errors_of(display);
        root = DefaultRootWindow(display);
        XDisplayKeycodes(display, &min_keycode, &max_keycode);
        wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        net_wm_ping = XInternAtom(display, "_NET_WM_PING", False);
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
            int major = 2, minor = 0;
            has_xi2 = XIQueryVersion(display, &major, &minor) == Success;
        }
        if (read_keymap()) {
            for (int code = min_keycode; code <= max_keycode; ++code) {
                bool empty = true;
                for (int level = 0; level < per; ++level)
                    if (keysym_at(static_cast<KeyCode>(code), level) != NoSymbol) empty = false;
                if (empty) spares.push_back(static_cast<KeyCode>(code));
            }
        }
        return true;
    }

    KeySym keysym_at(KeyCode code, int level) const {
        if (level >= per || code < min_keycode || code > max_keycode) return NoSymbol;
        return keymap[static_cast<std::size_t>((code - min_keycode) * per + level)];
    }

    bool read_keymap() {
        int width = 0;
        int count = max_keycode - min_keycode + 1;
        XOwned<KeySym> syms(
            XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &width));
        if (!syms) {
            keymap.clear();
            per = 0;
            return false;
        }
        keymap.assign(syms.get(), syms.get() + static_cast<std::size_t>(count * width));
        per = width;
        // A spare key code another client mapped meanwhile is no longer ours.
        for (auto it = scratch_of.begin(); it != scratch_of.end();) {
            if (keysym_at(it->first, 0) == it->second) {
                ++it;
                continue;
            }
            scratch.erase(it->second);
            it = scratch_of.erase(it);
        }
        return true;
    }

    // Events nobody asked for (MappingNotify reaches every client) would
    // pile up on a connection that never reads.
    void drain_events() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    bool grabbed(KeyCode code, bool shift) const {
        unsigned modifiers = shift ? ShiftMask : 0;
        return std::any_of(avoid.begin(), avoid.end(), [&](const X11KeyGrab& grab) {
            return grab.keycode == code && grab.modifiers == modifiers;
        });
    }

    KeyCode keycode_of(KeySym keysym) const {
        for (int level = 0; level < std::min(per, 2); ++level)
            for (int code = min_keycode; code <= max_keycode; ++code)
                if (keysym_at(static_cast<KeyCode>(code), level) == keysym)
                    return static_cast<KeyCode>(code);
        return 0;
    }

    // The key (and whether Shift is needed) that gives `keysym` now without
    // pressing one of this process's own shortcuts.
    std::optional<Resolved> find_key(KeySym keysym) const {
        for (int level = 0; level < std::min(per, 2); ++level)
            for (int code = min_keycode; code <= max_keycode; ++code) {
                auto keycode = static_cast<KeyCode>(code);
                if (keysym_at(keycode, level) == keysym && !grabbed(keycode, level == 1))
                    return Resolved{keycode, level == 1};
            }
        return std::nullopt;
    }

    bool spare_is_free(KeyCode code) const {
        if (scratch_of.count(code)) return true;
        for (int level = 0; level < per; ++level)
            if (keysym_at(code, level) != NoSymbol) return false;
        return true;
    }

    std::optional<Resolved> resolve(KeySym keysym) {
        if (auto key = find_key(keysym)) {
            unread.insert(key->keycode);
            return key;
        }
        auto usable = [&](KeyCode k) { return spare_is_free(k) && !unread.count(k); };
        if (std::none_of(spares.begin(), spares.end(), usable)) {
            // Every spare carries a character the targets may not have read
            // yet: let them read the keys typed so far before one is mapped
            // anew.
            wait_until_all_read(Clock::now());
        }
        KeyCode keycode = 0;
        for (std::size_t tries = 0; tries < spares.size() && keycode == 0; ++tries) {
            KeyCode candidate = spares[next_spare];
            next_spare = (next_spare + 1) % spares.size();
            if (usable(candidate)) keycode = candidate;
        }
        if (keycode == 0) return std::nullopt;
        if (auto old = scratch_of.find(keycode); old != scratch_of.end()) {
            scratch.erase(old->second);
            scratch_of.erase(old);
        }
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, keycode, 2, both, 1);
        for (int level = 0; level < per; ++level)
            keymap[static_cast<std::size_t>((keycode - min_keycode) * per + level)] =
                level < 2 ? keysym : NoSymbol;
        scratch[keysym] = keycode;
        scratch_of[keycode] = keysym;
        unread.insert(keycode);
        return Resolved{keycode, false};
    }

    bool fake(KeyCode keycode, bool press) {
        return XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime) != 0;
    }

    // Lets go of the modifier keys held now (the lock keys aside), so that
    // the typed keys reach the window as plain keys; answers them.
    std::vector<KeyCode> release_held_modifiers() {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        // A modifier held again for the user and let go by the user since is
        // still down on the XTest keyboard, where it would swallow our next
        // press of it.
        for (KeyCode code : held_for_user)
            if (!is_down(keys, code)) fake(code, false);
        held_for_user.clear();
        std::vector<KeyCode> held;
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map) return held;
        for (int mod = 0; mod < 8; ++mod) {
            if (mod == LockMapIndex) continue;
            for (int k = 0; k < map->max_keypermod; ++k) {
                KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (code == 0 || !is_down(keys, code) || is_lock_keysym(keysym_at(code, 0)) ||
                    std::find(held.begin(), held.end(), code) != held.end())
                    continue;
                held.push_back(code);
            }
        }
        XFreeModifiermap(map);
        for (KeyCode code : held) fake(code, false);
        return held;
    }

    // Presses again what the user still holds on a keyboard of their own.
    void hold_again(const std::vector<KeyCode>& released) {
        if (released.empty()) return;
        auto held = keys_held_by_user();
        for (KeyCode code : released)
            if (held[code] && fake(code, true)) held_for_user.push_back(code);
    }

    // The keys down on the keyboards of the core keyboard other than its
    // XTest keyboard (through which this process and other tools type).
    std::array<bool, 256> keys_held_by_user() {
        std::array<bool, 256> held{};
        if (!has_xi2) return held;
        int pointer = 0;
        if (!XIGetClientPointer(display, None, &pointer)) return held;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        if (!devices) return held;
        int master = 0;
        std::string xtest_name;
        for (int i = 0; i < count; ++i)
            if (devices[i].deviceid == pointer) master = devices[i].attachment;
        for (int i = 0; i < count; ++i)
            if (devices[i].deviceid == master) {
                // The server names a master's XTest keyboard after it:
                // "Virtual core keyboard" -> "Virtual core XTEST keyboard".
                std::string name = devices[i].name;
                const std::string suffix = " keyboard";
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    xtest_name = name.substr(0, name.size() - suffix.size()) + " XTEST keyboard";
            }
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& device = devices[i];
            if (device.use != XISlaveKeyboard || device.attachment != master || !device.enabled ||
                device.name == xtest_name)
                continue;
            XDevice* opened = XOpenDevice(display, static_cast<XID>(device.deviceid));
            if (!opened) continue;
            if (XDeviceState* state = XQueryDeviceState(display, opened)) {
                auto* item = state->data;
                for (int c = 0; c < state->num_classes; ++c) {
                    if (item->c_class == KeyClass) {
                        auto* keys = reinterpret_cast<XKeyState*>(item);
                        for (int code = 0; code < std::min<int>(keys->num_keys, 256); ++code)
                            if (keys->keys[code / 8] & (1 << (code % 8))) held[code] = true;
                    }
                    item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) +
                                                          item->length);
                }
                XFreeDeviceState(state);
            }
            XCloseDevice(display, opened);
        }
        XIFreeDeviceInfo(devices);
        return held;
    }

    bool answers_pings(Window window) {
        if (window == 0) return false;
        // Fails for a window that is gone.
        XOwned<Atom> protocols;
        int count = 0;
        if (!XGetWMProtocols(display, window, protocols.out(), &count)) return false;
        return std::find(protocols.get(), protocols.get() + count, net_wm_ping) != protocols.get() + count;
    }

    // A _NET_WM_PING: its client answers after it has read every event that
    // reached it before, our keys among them.
    bool ping(Window window) {
        XSelectInput(display, root, SubstructureNotifyMask);
        // A window that closes meanwhile never answers.
        XSelectInput(display, window, StructureNotifyMask);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wm_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(net_wm_ping);
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(window);
        unsigned long errors = errors_of(display);
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        bool gone = errors_of(display) != errors;
        auto deadline = Clock::now() + ping_limit;
        bool answered = false;
        while (!answered && !gone) {
            while (!answered && !gone && XPending(display) > 0) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == MappingNotify) XRefreshKeyboardMapping(&reply.xmapping);
                answered = reply.type == ClientMessage &&
                           reply.xclient.message_type == wm_protocols &&
                           static_cast<Atom>(reply.xclient.data.l[0]) == net_wm_ping &&
                           static_cast<Window>(reply.xclient.data.l[2]) == window;
                gone = reply.type == DestroyNotify && reply.xdestroywindow.window == window;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (answered || gone || left.count() <= 0) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
        XSelectInput(display, window, NoEventMask);
        XSelectInput(display, root, NoEventMask);
        XSync(display, False);
        drain_events();
        return answered;
    }

    // Until the client of `window` has read the keys sent so far: its answer
    // to a ping, else a settle after `since`.
    void wait_until_read(Window window, Clock::time_point since) {
        XSync(display, False);
        if (answers_pings(window) && ping(window)) return;
        std::this_thread::sleep_until(since + read_settle);
    }

    void wait_until_all_read(Clock::time_point since) {
        for (Window window : unread_targets) wait_until_read(window, since);
        unread.clear();
        unread_targets = {target};
    }

    std::uint32_t send(std::span<const KeyInput> inputs) {
        drain_events();
        read_keymap();
        target = focused_window();
        unread_targets.insert(target);
        std::uint32_t accepted = 0;
        std::map<char32_t, Resolved> held;
        std::uint16_t high = 0;
        char32_t last_pair = 0;
        KeyCode shift_keycode = keycode_of(XK_Shift_L);
        auto released = release_held_modifiers();
        for (const KeyInput& input : inputs) {
            if (input.kind == KeyInput::Kind::virtual_key) {
                KeySym keysym = keysym_of_virtual_key(input.code);
                KeyCode keycode = keysym == NoSymbol ? 0 : keycode_of(keysym);
                if (keycode != 0 && fake(keycode, !input.key_up)) ++accepted;
                continue;
            }
            char32_t cp = input.code;
            if (is_high_surrogate(input.code)) {
                // Sent together with its low half.
                if (!input.key_up) high = input.code;
                ++accepted;
                continue;
            }
            if (is_low_surrogate(input.code)) {
                if (input.key_up) {
                    cp = last_pair;
                } else {
                    if (high == 0) continue;
                    cp = 0x10000 + ((static_cast<char32_t>(high) - 0xd800) << 10) +
                         (static_cast<char32_t>(input.code) - 0xdc00);
                    last_pair = cp;
                    high = 0;
                }
            }
            if (!input.key_up) {
                KeySym keysym = keysym_of_char(cp);
                if (keysym == NoSymbol) continue;
                auto key = resolve(keysym);
                if (!key) continue;
                bool ok = true;
                if (key->shift && shift_keycode) ok = fake(shift_keycode, true);
                ok = ok && fake(key->keycode, true);
                if (!ok) continue;
                held[cp] = *key;
                ++accepted;
            } else {
                auto it = held.find(cp);
                if (it == held.end()) continue;
                bool ok = fake(it->second.keycode, false);
                if (it->second.shift && shift_keycode) ok = fake(shift_keycode, false) && ok;
                held.erase(it);
                if (ok) ++accepted;
            }
        }
        hold_again(released);
        XSync(display, False);
        last_sent = Clock::now();
        return accepted;
    }

    std::optional<unsigned long> cardinal(Window window, const char* name, Atom type) {
        auto got = property(window, name, type, 1);
        if (!got || !got->data || got->type != type || got->format != 32 || got->count != 1)
            return std::nullopt;
        return *reinterpret_cast<unsigned long*>(got->data.get());
    }

    // Up to `length` 32-bit units of the property; none when the call fails.
    std::optional<WindowProperty> property(Window window, const char* name, Atom type, long length) {
        Atom atom = XInternAtom(display, name, False);
        WindowProperty got;
        unsigned long after = 0;
        if (XGetWindowProperty(display, window, atom, 0, length, False, type, &got.type, &got.format,
                               &got.count, &after, got.data.out()) != Success)
            return std::nullopt;
        return got;
    }

    Window parent_of(Window window) {
        Window root_return = 0, parent = 0;
        XOwned<Window> children;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, children.out(), &count)) return 0;
        return parent;
    }

    // The window itself or its nearest ancestor that names its process.
    std::optional<std::pair<Window, pid_t>> owner(Window window) {
        for (int depth = 0; window != 0 && window != root && depth < 32; ++depth) {
            if (auto pid = cardinal(window, "_NET_WM_PID", XA_CARDINAL))
                return std::make_pair(window, static_cast<pid_t>(*pid));
            window = parent_of(window);
        }
        return std::nullopt;
    }

    Window focused_window() {
        if (auto active = cardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active != 0)
            return static_cast<Window>(*active);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        return focus;
    }

    std::vector<Window> client_list() {
        std::vector<Window> windows;
        auto got = property(root, "_NET_CLIENT_LIST", XA_WINDOW, 4096);
        if (got && got->data && got->format == 32) {
            auto* list = reinterpret_cast<unsigned long*>(got->data.get());
            for (unsigned long i = 0; i < got->count; ++i) windows.push_back(static_cast<Window>(list[i]));
        }
        return windows;
    }

    std::optional<IconPixels> window_icon(Window window) {
        auto got = property(window, "_NET_WM_ICON", XA_CARDINAL, 16 * 1024 * 1024);
        if (!got || !got->data) return std::nullopt;
        int format = got->format;
        unsigned long count = got->count;
        // Format-32 data comes as one long per value.
        auto* values = reinterpret_cast<unsigned long*>(got->data.get());
        std::optional<std::pair<unsigned long, unsigned long>> best;  // offset, size
        unsigned long best_w = 0, best_h = 0;
        for (unsigned long i = 0; format == 32 && i + 2 <= count;) {
            unsigned long w = values[i] & 0xffffffffu, h = values[i + 1] & 0xffffffffu;
            if (w == 0 || h == 0 || w > 4096 || h > 4096 || i + 2 + w * h > count) break;
            bool better = !best || (w >= 32 && (best_w < 32 || w < best_w)) ||
                          (w < 32 && best_w < 32 && w > best_w);
            if (better) {
                best = std::make_pair(i + 2, w * h);
                best_w = w;
                best_h = h;
            }
            i += 2 + w * h;
        }
        std::optional<IconPixels> icon;
        if (best) {
            IconPixels pixels;
            pixels.width = static_cast<std::uint32_t>(best_w);
            pixels.height = static_cast<std::uint32_t>(best_h);
            pixels.rgba.resize(best->second * 4);
            for (unsigned long p = 0; p < best->second; ++p) {
                unsigned long argb = values[best->first + p];
                pixels.rgba[p * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
                pixels.rgba[p * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
                pixels.rgba[p * 4 + 2] = static_cast<std::uint8_t>(argb);
                pixels.rgba[p * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
            }
            icon = std::move(pixels);
        }
        return icon;
    }
};

X11Input::X11Input() = default;
X11Input::~X11Input() = default;

X11Input::Impl* X11Input::open() {
    if (!impl_) {
        auto impl = std::make_unique<Impl>();
        if (!impl->open()) return nullptr;
        impl_ = std::move(impl);
    }
    return impl_.get();
}

void X11Input::avoid_key_grabs(std::shared_ptr<const X11KeyGrabs> grabs) {
    std::lock_guard lock(mutex_);
    grabs_ = std::move(grabs);
}

std::uint32_t X11Input::send_key_inputs(std::span<const KeyInput> inputs) {
    std::lock_guard lock(mutex_);
    Impl* impl = open();
    if (!impl) return 0;
    impl->avoid = grabs_ ? grabs_->list() : std::vector<X11KeyGrab>{};
    return impl->send(inputs);
}

bool X11Input::is_key_down(ModifierKey key) {
    std::lock_guard lock(mutex_);
    Impl* impl = open();
    if (!impl) return false;
    std::vector<KeySym> keysyms;
    switch (key) {
        case ModifierKey::control: keysyms = {XK_Control_L, XK_Control_R}; break;
        case ModifierKey::alt: keysyms = {XK_Alt_L, XK_Alt_R}; break;
        case ModifierKey::shift: keysyms = {XK_Shift_L, XK_Shift_R}; break;
        case ModifierKey::left_super: keysyms = {XK_Super_L}; break;
        case ModifierKey::right_super: keysyms = {XK_Super_R}; break;
    }
    char keys[32] = {};
    XQueryKeymap(impl->display, keys);
    for (KeySym keysym : keysyms) {
        KeyCode code = XKeysymToKeycode(impl->display, keysym);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
}

std::optional<pid_t> X11Input::focused_pid() {
    std::lock_guard lock(mutex_);
    Impl* impl = open();
    if (!impl) return std::nullopt;
    Window window = impl->focused_window();
    if (window == 0) return std::nullopt;
    auto owner = impl->owner(window);
    if (!owner) return std::nullopt;
    return owner->second;
}

std::optional<IconPixels> X11Input::icon_of_executable(const std::filesystem::path& executable) {
    std::lock_guard lock(mutex_);
    Impl* impl = open();
    if (!impl) return std::nullopt;
    std::vector<Window> candidates;
    if (Window focused = impl->focused_window()) candidates.push_back(focused);
    for (Window w : impl->client_list()) candidates.push_back(w);
    for (Window window : candidates) {
        auto owner = impl->owner(window);
        if (!owner) continue;
        auto exe = executable_of_pid(owner->second);
        if (!exe || *exe != executable) continue;
        if (auto icon = impl->window_icon(owner->first)) return icon;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_of_pid(pid_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    // A replaced binary (after an update) reads "<path> (deleted)".
    std::string text = target.string();
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() &&
        text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        text.resize(text.size() - deleted.size());
    return std::filesystem::path(text);
}

}  // namespace quillmar
