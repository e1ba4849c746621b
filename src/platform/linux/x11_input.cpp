#include "x11_input.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>
#undef Status  // Xlib's macro; ours is the Result type

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace quillmar {
namespace {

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

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

}  // namespace

struct X11Input::Impl {
    struct Resolved {
        KeyCode keycode = 0;
        bool shift = false;
    };

    Display* display = nullptr;
    Window root = 0;
    int min_keycode = 0;
    int max_keycode = 0;
    std::vector<KeyCode> spares;
    std::map<KeySym, KeyCode> scratch;    // our mappings on spare key codes
    std::map<KeyCode, KeySym> scratch_of;
    std::size_t next_spare = 0;
    std::set<KeyCode> used_in_batch;
    KeyCode shift_keycode = 0;

    ~Impl() {
        if (!display) return;
        // Give the spare key codes back their empty mapping.
        for (const auto& [keycode, keysym] : scratch_of) {
            (void)keysym;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, keycode, 2, none, 1);
        }
        XSync(display, False);
        XCloseDisplay(display);
    }

    bool open() {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        root = DefaultRootWindow(display);
        XDisplayKeycodes(display, &min_keycode, &max_keycode);
        shift_keycode = XKeysymToKeycode(display, XK_Shift_L);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                           max_keycode - min_keycode + 1, &per);
        if (syms) {
            for (int code = min_keycode; code <= max_keycode; ++code) {
                bool empty = true;
                for (int i = 0; i < per; ++i)
                    if (syms[(code - min_keycode) * per + i] != NoSymbol) empty = false;
                if (empty) spares.push_back(static_cast<KeyCode>(code));
            }
            XFree(syms);
        }
        return true;
    }

    // The key (and whether Shift is needed) that gives `keysym` now.
    std::optional<Resolved> find_key(KeySym keysym) {
        if (auto it = scratch.find(keysym); it != scratch.end()) return Resolved{it->second, false};
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                           max_keycode - min_keycode + 1, &per);
        if (!syms) return std::nullopt;
        std::optional<Resolved> found;
        for (int level = 0; level < std::min(per, 2) && !found; ++level)
            for (int code = min_keycode; code <= max_keycode; ++code)
                if (syms[(code - min_keycode) * per + level] == keysym) {
                    found = Resolved{static_cast<KeyCode>(code), level == 1};
                    break;
                }
        XFree(syms);
        return found;
    }

    std::optional<Resolved> resolve(KeySym keysym) {
        if (auto key = find_key(keysym)) {
            used_in_batch.insert(key->keycode);
            return key;
        }
        if (spares.empty()) return std::nullopt;
        // Every spare already carries a character of this batch: let the
        // clients read the keys typed so far before one is mapped anew.
        if (std::all_of(spares.begin(), spares.end(),
                        [&](KeyCode k) { return used_in_batch.count(k) > 0; })) {
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            used_in_batch.clear();
        }
        KeyCode keycode = 0;
        for (std::size_t tries = 0; tries < spares.size(); ++tries) {
            KeyCode candidate = spares[next_spare];
            next_spare = (next_spare + 1) % spares.size();
            if (!used_in_batch.count(candidate)) {
                keycode = candidate;
                break;
            }
        }
        if (keycode == 0) return std::nullopt;
        if (auto old = scratch_of.find(keycode); old != scratch_of.end()) {
            scratch.erase(old->second);
            scratch_of.erase(old);
        }
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, keycode, 2, both, 1);
        scratch[keysym] = keycode;
        scratch_of[keycode] = keysym;
        used_in_batch.insert(keycode);
        return Resolved{keycode, false};
    }

    bool fake(KeyCode keycode, bool press) {
        return XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime) != 0;
    }

    std::uint32_t send(std::span<const KeyInput> inputs) {
        std::uint32_t accepted = 0;
        std::map<char32_t, Resolved> held;
        std::uint16_t high = 0;
        char32_t last_pair = 0;
        used_in_batch.clear();
        for (const KeyInput& input : inputs) {
            if (input.kind == KeyInput::Kind::virtual_key) {
                KeySym keysym = keysym_of_virtual_key(input.code);
                KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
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
        XSync(display, False);
        return accepted;
    }

    std::optional<unsigned long> cardinal(Window window, const char* name, Atom type) {
        Atom property = XInternAtom(display, name, False);
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format,
                               &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<unsigned long> value;
        if (data && actual == type && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }

    Window parent_of(Window window) {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return 0;
        if (children) XFree(children);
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
        Atom property = XInternAtom(display, "_NET_CLIENT_LIST", False);
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, property, 0, 4096, False, XA_WINDOW, &actual,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            auto* list = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) windows.push_back(static_cast<Window>(list[i]));
        }
        if (data) XFree(data);
        return windows;
    }

    std::optional<IconPixels> window_icon(Window window) {
        Atom property = XInternAtom(display, "_NET_WM_ICON", False);
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 16 * 1024 * 1024, False,
                               XA_CARDINAL, &actual, &format, &count, &after, &data) != Success ||
            !data) {
            return std::nullopt;
        }
        // Format-32 data comes as one long per value.
        auto* values = reinterpret_cast<unsigned long*>(data);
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
        XFree(data);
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

std::uint32_t X11Input::send_key_inputs(std::span<const KeyInput> inputs) {
    std::lock_guard lock(mutex_);
    Impl* impl = open();
    return impl ? impl->send(inputs) : 0;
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
