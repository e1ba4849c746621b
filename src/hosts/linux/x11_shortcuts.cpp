/*
 * Turns key grabs on the X root window into one press call and one release call of a handler.
 * Creation opens the display, works out the lock masks and attaches a GLib source. Registering
 * resolves a shortcut to a key code and mask, grabs it under each lock mask and stores it in the
 * list that incoming key events are matched against. GLib's prepare, check and dispatch callbacks
 * drain the connection into that matching step. A second, locked list mirrors the successful grabs
 * for other threads; the main list and the handler have no lock, so calls belong on the thread
 * that runs the GLib loop.
 */
#include "x11_shortcuts.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>
#undef Status  // Xlib's macro; ours is the Result type

#include <atomic>
#include <vector>

#include "util/log.h"
#include "voice/shortcut.h"

namespace quillmar {
namespace {

struct CodeKeysym {
    const char* code;
    KeySym keysym;
};

// Matched exactly, case included. Letters, digits and function keys are absent because
// keysym_of_code computes them.
constexpr CodeKeysym named_keys[] = {
    {"Tab", XK_Tab},           {"Escape", XK_Escape},       {"End", XK_End},
    {"Home", XK_Home},         {"Space", XK_space},         {"Enter", XK_Return},
    {"Pause", XK_Pause},       {"Delete", XK_Delete},       {"Insert", XK_Insert},
    {"PageUp", XK_Prior},      {"PageDown", XK_Next},       {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},    {"ArrowLeft", XK_Left},      {"ArrowRight", XK_Right},
    {"CapsLock", XK_Caps_Lock}, {"Backspace", XK_BackSpace}, {"ScrollLock", XK_Scroll_Lock},
    {"PrintScreen", XK_Print}, {"Quote", XK_apostrophe},    {"Comma", XK_comma},
    {"Minus", XK_minus},       {"Period", XK_period},       {"Slash", XK_slash},
    {"Semicolon", XK_semicolon}, {"Equal", XK_equal},       {"BracketLeft", XK_bracketleft},
    {"Backslash", XK_backslash}, {"BracketRight", XK_bracketright}, {"Backquote", XK_grave},
};

// Alt and Super are fixed to Mod1 and Mod4. Control with Shift gives 0x4 | 0x1 = 0x5. A modifier
// added here must also join the mask that on_key compares, or its presses would never match.
unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & modifier_alt) mask |= Mod1Mask;
    if (modifiers & modifier_control) mask |= ControlMask;
    if (modifiers & modifier_shift) mask |= ShiftMask;
    if (modifiers & modifier_super) mask |= Mod4Mask;
    return mask;
}

// Errors of our own connection during a grab; other displays' errors go to
// the handler that was there before (GDK's).
std::atomic<Display*> trapping_display{nullptr};
std::atomic<int> trapped_error{0};
XErrorHandler previous_handler = nullptr;

// Keeps only the first error, since one refused shortcut can fail once per lock mask. Returning 0
// lets the program go on, where Xlib's default handler would end the process.
int trap_errors(Display* display, XErrorEvent* event) {
    if (display == trapping_display.load()) {
        if (trapped_error.load() == 0) trapped_error = event->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

struct X11Shortcuts::Impl {
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        // True from the press passed on until its release; it filters repeated presses and
        // releases that had no press.
        bool down = false;
    };
    // GLib allocates this block by size and hands back a GSource pointer, so the GSource must stay
    // the first member for the casts to hold. The poll record lives here because GLib keeps its
    // address while the source is attached.
    struct EventSource {
        GSource source;
        Impl* impl;
        GPollFD poll;
    };

    Display* display = nullptr;
    Window root = 0;
    EventSource* source = nullptr;
    ShortcutHandler handler;
    std::vector<Grab> grabs;
    std::vector<unsigned> lock_variants;
    bool detectable_repeat = false;
    std::shared_ptr<X11KeyGrabs> shared_grabs = std::make_shared<X11KeyGrabs>();

    // The source is destroyed before the connection closes, because its callbacks read the
    // display. The shared list is emptied entry by entry, as another holder of it may outlive this
    // object. When the display could not be opened, both pointers are null and nothing is done.
    ~Impl() {
        if (display) {
            for (const auto& grab : grabs) {
                ungrab(grab);
                shared_grabs->remove({grab.keycode, grab.modifiers});
            }
            XSync(display, False);
        }
        if (source) {
            g_source_destroy(&source->source);
            g_source_unref(&source->source);
        }
        if (display) XCloseDisplay(display);
    }

    // Caps Lock has a fixed mask, while Num Lock and Scroll Lock sit on whichever modifier the
    // server's map gives them. With Num Lock on Mod2 and no Scroll Lock, locks is {0x2, 0x10} and
    // the variants are 0, 0x2, 0x10 and 0x12.
    void compute_lock_variants() {
        unsigned num_lock = 0, scroll_lock = 0;
        XModifierKeymap* map = XGetModifierMapping(display);
        KeyCode num = XKeysymToKeycode(display, XK_Num_Lock);
        KeyCode scroll = XKeysymToKeycode(display, XK_Scroll_Lock);
        if (map) {
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k) {
                    KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                    // Zero marks an empty slot, and XKeysymToKeycode also returns zero when no key
                    // has the keysym. Without this test the two would match and an unrelated
                    // modifier would count as a lock.
                    if (code == 0) continue;
                    if (code == num) num_lock = 1u << mod;
                    if (code == scroll) scroll_lock = 1u << mod;
                }
            XFreeModifiermap(map);
        }
        std::vector<unsigned> locks{LockMask};
        if (num_lock) locks.push_back(num_lock);
        // Two locks on one modifier would otherwise fill the variants with repeated masks.
        if (scroll_lock && scroll_lock != num_lock) locks.push_back(scroll_lock);
        lock_variants.clear();
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned mask = 0;
            for (std::size_t i = 0; i < locks.size(); ++i)
                if (subset & (1u << i)) mask |= locks[i];
            lock_variants.push_back(mask);
        }
    }

    unsigned lock_bits() const {
        unsigned all = 0;
        for (unsigned v : lock_variants) all |= v;
        return all;
    }

    // Covers the same masks as the grab. Releasing a combination that is not held has no effect,
    // so a partly failed registration can use this too. The requests are only buffered; callers
    // follow up with XSync.
    void ungrab(const Grab& grab) {
        for (unsigned lock : lock_variants)
            XUngrabKey(display, grab.keycode, grab.modifiers | lock, root);
    }

    void dispatch_pending() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease) on_key(event);
        }
    }

    void on_key(XEvent& event) {
        KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
        bool pressed = event.type == KeyPress;
        // The count comes first because XPeekEvent blocks on an empty queue.
        if (!pressed && !detectable_repeat && XEventsQueued(display, QueuedAfterReading) > 0) {
            // Without detectable auto-repeat a held key sends release+press
            // pairs with the same time stamp: drop both.
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                next.xkey.time == event.xkey.time) {
                XNextEvent(display, &next);
                return;
            }
        }
        // Control+Shift with Num Lock on arrives as 0x15; clearing lock bits 0x12 leaves 0x5, the
        // mask stored with the grab.
        unsigned state = event.xkey.state & ~lock_bits();
        for (auto& grab : grabs) {
            if (grab.keycode != keycode) continue;
            if (pressed) {
                if (grab.modifiers != (state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)))
                    continue;
                if (grab.down) return;  // auto-repeat
                grab.down = true;
            } else {
                // Modifiers are not compared on release: the user may let go of Control before the
                // letter, and the handler must still hear of it. The flag tells which of several
                // grabs on this key was pressed.
                if (!grab.down) continue;
                grab.down = false;
            }
            // The copy, and the return right after the call, allow for a handler that registers or
            // unregisters shortcuts and so moves or frees entries of the list being walked.
            Shortcut shortcut = grab.shortcut;
            if (!handler) return;
            guarded("shortcut handler", [&] {
                handler(shortcut, pressed ? ShortcutState::pressed : ShortcutState::released);
            });
            return;
        }
    }

    // Events that Xlib has already read into its own queue no longer make the socket readable, so
    // polling alone would leave them waiting. The queue is therefore tested here and again after
    // the poll.
    static gboolean source_prepare(GSource* source, gint* timeout) noexcept {
        auto* self = reinterpret_cast<EventSource*>(source)->impl;
        *timeout = -1;
        return XEventsQueued(self->display, QueuedAlready) > 0;
    }
    static gboolean source_check(GSource* source) noexcept {
        auto* s = reinterpret_cast<EventSource*>(source);
        return (s->poll.revents & G_IO_IN) || XEventsQueued(s->impl->display, QueuedAlready) > 0;
    }
    static gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
        reinterpret_cast<EventSource*>(source)->impl->dispatch_pending();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs source_funcs;
};

GSourceFuncs X11Shortcuts::Impl::source_funcs = {
    &X11Shortcuts::Impl::source_prepare, &X11Shortcuts::Impl::source_check,
    &X11Shortcuts::Impl::source_dispatch, nullptr, nullptr, nullptr};

Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::create() {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) return fail("cannot open the X display for global shortcuts");
    impl->root = DefaultRootWindow(impl->display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    impl->detectable_repeat = supported == True;
    impl->compute_lock_variants();

    GSource* source = g_source_new(&Impl::source_funcs, sizeof(Impl::EventSource));
    auto* events = reinterpret_cast<Impl::EventSource*>(source);
    // A bare pointer is enough: moving the unique_ptr below leaves the Impl at the same address.
    events->impl = impl.get();
    events->poll.fd = ConnectionNumber(impl->display);
    events->poll.events = G_IO_IN;
    events->poll.revents = 0;
    g_source_add_poll(source, &events->poll);
    g_source_set_name(source, "global shortcuts");
    g_source_attach(source, nullptr);
    // The reference from g_source_new stays with the Impl, besides the one the main context takes,
    // which is why the destructor both destroys and unrefs.
    impl->source = events;
    return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(impl)));
}

X11Shortcuts::X11Shortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Shortcuts::~X11Shortcuts() = default;

void X11Shortcuts::set_handler(ShortcutHandler handler) { impl_->handler = std::move(handler); }

std::shared_ptr<const X11KeyGrabs> X11Shortcuts::key_grabs() const { return impl_->shared_grabs; }

// Counts up from the first keysym of each run: 'D' gives XK_a + 3 = XK_d, and function key 5 gives
// XK_F1 + 4 = XK_F5. Letters must come in upper case for the subtraction to work.
unsigned long X11Shortcuts::keysym_of_code(const std::string& code) {
    auto parts = key_code_parts(code);
    if (!parts) return 0;
    switch (parts->kind) {
        case KeyCodeParts::Kind::letter:
            return XK_a + static_cast<unsigned long>(parts->character - 'A');
        case KeyCodeParts::Kind::digit:
            return XK_0 + static_cast<unsigned long>(parts->character - '0');
        case KeyCodeParts::Kind::function:
            return XK_F1 + static_cast<unsigned long>(parts->function - 1);
        case KeyCodeParts::Kind::named:
            for (const auto& key : named_keys)
                if (code == key.code) return key.keysym;
            break;
    }
    return 0;
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
    Impl& impl = *impl_;
    KeySym keysym = keysym_of_code(shortcut.code);
    if (keysym == 0) return fail("unsupported key " + shortcut.code);
    KeyCode keycode = XKeysymToKeycode(impl.display, keysym);
    if (keycode == 0) return fail("no key on this keyboard gives " + shortcut.code);
    for (const auto& grab : impl.grabs)
        if (grab.shortcut == shortcut)
            return fail(shortcut_label(shortcut) + " is already registered");

    Impl::Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers), false};
    // Settles earlier requests first, so that their errors go to the old handler and are not
    // blamed on this grab.
    XSync(impl.display, False);
    trapped_error = 0;
    trapping_display = impl.display;
    previous_handler = XSetErrorHandler(trap_errors);
    for (unsigned lock : impl.lock_variants)
        XGrabKey(impl.display, keycode, grab.modifiers | lock, impl.root, False, GrabModeAsync,
                 GrabModeAsync);
    // XGrabKey only queues a request; this round trip brings any error back while the trap is
    // still in place.
    XSync(impl.display, False);
    int error = trapped_error.load();
    // All or nothing: if one lock mask is refused, the others are given back, or the shortcut
    // would work only under some lock states.
    if (error != 0) {
        impl.ungrab(grab);
        XSync(impl.display, False);
    }
    XSetErrorHandler(previous_handler);
    trapping_display = nullptr;
    if (error == BadAccess)
        return fail(shortcut_label(shortcut) + " is already registered by another application");
    if (error != 0) {
        char text[256] = {};
        XGetErrorText(impl.display, error, text, sizeof text);
        return fail(std::string("could not grab ") + shortcut_label(shortcut) + ": " + text);
    }
    impl.grabs.push_back(grab);
    impl.shared_grabs->add({grab.keycode, grab.modifiers});
    return {};
}

Status X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
    Impl& impl = *impl_;
    for (auto it = impl.grabs.begin(); it != impl.grabs.end(); ++it) {
        if (!(it->shortcut == shortcut)) continue;
        impl.ungrab(*it);
        // The server has dropped the grab before the shared list forgets it, so readers of that
        // list never see a combination as free too early.
        XSync(impl.display, False);
        impl.shared_grabs->remove({it->keycode, it->modifiers});
        impl.grabs.erase(it);
        return {};
    }
    return fail(shortcut_label(shortcut) + " is not registered");
}

}  // namespace quillmar
