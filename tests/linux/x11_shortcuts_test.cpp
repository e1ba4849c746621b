// Global shortcuts on the session's X server, pressed with xdotool (XTest),
// against a second X client that holds combinations of its own.
#include "x11_shortcuts.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status, ...) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <thread>

#include "session.h"

namespace quillmar {
namespace {

using test::pump_until;
using test::run_command;

const Shortcut ctrl_shift_d{modifier_control | modifier_shift, "KeyD"};

// The handler keeps a pointer to the recorder, so each test declares the recorder before the
// shortcuts that call it. There is no lock: events must arrive on the test's own thread, while it
// runs the main context.
struct Recorder {
    std::vector<std::pair<Shortcut, ShortcutState>> events;
    ShortcutHandler handler() {
        return [this](const Shortcut& s, ShortcutState state) { events.emplace_back(s, state); };
    }
};

// Answers null after recording a failure, since ASSERT cannot be used in a function that returns a
// value; callers assert the pointer before using it. The handler is set before any shortcut is
// registered, so no event can come without one.
std::unique_ptr<X11Shortcuts> make_shortcuts(Recorder& recorder) {
    auto created = X11Shortcuts::create();
    EXPECT_TRUE(created) << (created ? "" : created.error());
    if (!created) return nullptr;
    (*created)->set_handler(recorder.handler());
    return std::move(*created);
}

// Runs xdotool and then the main context until `count` events arrived.
void press(const std::vector<std::string>& xdotool_args, Recorder& recorder, std::size_t count,
           std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), xdotool_args.begin(), xdotool_args.end());
    ASSERT_EQ(run_command(argv), 0);
    // The count is the total since the recorder was made, not the number of new events. A timeout
    // is not a failure here, because some callers expect nothing to arrive and check the events
    // themselves.
    pump_until([&] { return recorder.events.size() >= count; }, timeout);
    // Anything that would arrive late arrives now.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
}

TEST(X11Shortcuts, PressAndReleaseReachTheHandlerWhateverLockIsOn) {
    Recorder recorder;
    auto shortcuts = make_shortcuts(recorder);
    ASSERT_TRUE(shortcuts);
    ASSERT_TRUE(shortcuts->register_shortcut(ctrl_shift_d));

    // The key goes up before its modifiers, so the release comes while Ctrl and Shift are still
    // down.
    press({"keydown", "ctrl+shift+d", "keyup", "d", "keyup", "shift", "keyup", "ctrl"}, recorder, 2);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].first, ctrl_shift_d);
    EXPECT_EQ(recorder.events[0].second, ShortcutState::pressed);
    EXPECT_EQ(recorder.events[1].second, ShortcutState::released);

    // Caps Lock and Num Lock on: still the same shortcut.
    ASSERT_EQ(run_command({"xdotool", "key", "Caps_Lock", "Num_Lock"}), 0);
    // Two events are already recorded, so a further press and release make four.
    press({"key", "ctrl+shift+d"}, recorder, 4);
    // Both keys toggle, so a second tap turns the locks off again. This comes before the
    // assertions, so that a failing one cannot leave them on.
    ASSERT_EQ(run_command({"xdotool", "key", "Caps_Lock", "Num_Lock"}), 0);
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2].second, ShortcutState::pressed);
    EXPECT_EQ(recorder.events[3].second, ShortcutState::released);

    // Other modifiers, or the key alone, are not the shortcut.
    press({"key", "ctrl+d", "d", "ctrl+alt+shift+d"}, recorder, 5, std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.events.size(), 4u);
}

TEST(X11Shortcuts, HeldKeyGivesOnePressAndOneRelease) {
    Recorder recorder;
    auto shortcuts = make_shortcuts(recorder);
    ASSERT_TRUE(shortcuts);
    // No modifiers at all: a key on its own is a valid shortcut.
    ASSERT_TRUE(shortcuts->register_shortcut({0, "F9"}));
    // The server repeats a held key after its auto-repeat delay (660 ms on Xvfb).
    ASSERT_EQ(run_command({"xset", "r", "rate", "200", "30"}), 0);
    // The command blocks for the second the key is held, so it runs on its own thread while this
    // one handles events. With a delay of 200 ms and 30 repeats a second the server repeats the
    // key about 24 times, and none of these may reach the handler.
    std::thread holder([] { run_command({"xdotool", "keydown", "F9", "sleep", "1", "keyup", "F9"}); });
    pump_until([&] { return recorder.events.size() >= 2; }, std::chrono::seconds(4));
    holder.join();
    // Had repeats got through, two events would have ended the first wait early; running the
    // context once more after the key is up lets the surplus show in the count.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].second, ShortcutState::pressed);
    EXPECT_EQ(recorder.events[1].second, ShortcutState::released);
}

TEST(X11Shortcuts, CombinationHeldByAnotherClientIsAlreadyRegistered) {
    // A second connection counts as another client to the X server, even within one process.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode d = XKeysymToKeycode(other, XK_d);
    // Only the combination without locks is taken, so the variants with Caps Lock or Num Lock are
    // still free. The registration can thus succeed for some variants and be refused for one, and
    // it must then undo the others.
    XGrabKey(other, d, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // Xlib buffers requests; the round trip makes sure the grab is in force before the shortcuts,
    // on another connection, ask for it.
    XSync(other, False);

    Recorder recorder;
    auto shortcuts = make_shortcuts(recorder);
    ASSERT_TRUE(shortcuts);
    auto taken = shortcuts->register_shortcut(ctrl_shift_d);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("already registered"), std::string::npos) << taken.error();
    // A failed registration leaves none of its lock variants behind.
    EXPECT_FALSE(shortcuts->unregister_shortcut(ctrl_shift_d));

    XUngrabKey(other, d, ControlMask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    // The same object succeeds once the other client lets go, so the refusal left no record that
    // the shortcut is taken.
    EXPECT_TRUE(shortcuts->register_shortcut(ctrl_shift_d));
    XCloseDisplay(other);
}

TEST(X11Shortcuts, UnregisterReleasesTheGrab) {
    Recorder recorder;
    auto shortcuts = make_shortcuts(recorder);
    ASSERT_TRUE(shortcuts);
    // (Alt+Space is the window manager's own.)
    Shortcut ctrl_alt_k{modifier_control | modifier_alt, "KeyK"};
    ASSERT_TRUE(shortcuts->register_shortcut(ctrl_alt_k));
    // X lets a client repeat its own grab without an error, so this refusal needs a record of what
    // is registered on the program's side.
    auto again = shortcuts->register_shortcut(ctrl_alt_k);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already registered"), std::string::npos);
    ASSERT_TRUE(shortcuts->unregister_shortcut(ctrl_alt_k));
    // Unregistering something that is not registered is reported as a failure, not quietly
    // accepted.
    EXPECT_FALSE(shortcuts->unregister_shortcut(ctrl_alt_k));

    // No event is expected, so the wait runs to its full 300 ms.
    press({"key", "ctrl+alt+k"}, recorder, 1, std::chrono::milliseconds(300));
    EXPECT_TRUE(recorder.events.empty());

    // Another client can take it now.
    auto other = X11Shortcuts::create();
    ASSERT_TRUE(other);
    // The first object is still alive, so the combination is free because it was unregistered and
    // not because a connection closed.
    EXPECT_TRUE((*other)->register_shortcut(ctrl_alt_k));
}

TEST(X11Shortcuts, EveryKeyOfTheGrammarHasAKeysym) {
    const char* codes[] = {"KeyA", "KeyZ", "Digit0", "Digit9", "F1", "F12", "Tab", "Escape",
                           "End", "Home", "Space", "Enter", "Pause", "Delete", "Insert", "PageUp",
                           "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
                           "CapsLock", "Backspace", "ScrollLock", "PrintScreen", "Quote", "Comma",
                           "Minus", "Period", "Slash", "Semicolon", "Equal", "BracketLeft",
                           "Backslash", "BracketRight", "Backquote"};
    // Zero is X's NoSymbol and serves as the answer for an unknown code.
    for (const char* code : codes) EXPECT_NE(X11Shortcuts::keysym_of_code(code), 0u) << code;
    EXPECT_EQ(X11Shortcuts::keysym_of_code("KeyD"), static_cast<unsigned long>(XK_d));
    EXPECT_EQ(X11Shortcuts::keysym_of_code("F5"), static_cast<unsigned long>(XK_F5));
    // Near misses: numbers just outside F1 to F12, a leading zero, a small letter, two letters.
    // Matching the prefix alone would let them through.
    for (const char* code : {"F0", "F13", "F01", "Keyd", "Numpad1", "", "KeyAB"})
        EXPECT_EQ(X11Shortcuts::keysym_of_code(code), 0u) << code;

    Recorder recorder;
    auto shortcuts = make_shortcuts(recorder);
    ASSERT_TRUE(shortcuts);
    // An unknown code fails the registration itself, so a caller never holds a shortcut that
    // cannot fire.
    EXPECT_FALSE(shortcuts->register_shortcut({modifier_control, "Numpad1"}));
}

}  // namespace
}  // namespace quillmar
