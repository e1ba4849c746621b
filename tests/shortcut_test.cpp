/*
 * Covers shortcuts from text to registration. Parsing turns typed text into a modifier mask and a
 * key code, and the printing functions turn that pair back into text. Applying a shortcut parses
 * it, swaps the registration, and reports the outcome twice: in the app's error slot and as an
 * event. The retry tests repeat that step with an injected pause, so no real time passes. Fakes
 * stand in for the shortcut plug-in and the framework, and one test runs the framework loop on a
 * second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/events.h"
#include "support/fake_platform.h"
#include "util/log.h"
#include "voice/shortcut.h"

namespace quillmar {
namespace {

// The modifiers are bit flags, joined with a bitwise or and held in a single byte.
constexpr std::uint8_t ctrl = modifier_control, alt = modifier_alt, shift = modifier_shift,
                       super = modifier_super;

struct ParseCase {
    const char* text;
    std::uint8_t modifiers;
    const char* code;
};

TEST(ParseShortcut, AcceptsEverySpellingOfTheGrammar) {
    // The rows show that tokens may come in any order and case. A repeated modifier counts once,
    // as in "Alt+ctrl+alt+1", and of several keys the last one wins, so "Ctrl+A+B" gives KeyB.
    const ParseCase cases[] = {
        {"Ctrl+Shift+D", ctrl | shift, "KeyD"},
        {" ctrl + shift + d ", ctrl | shift, "KeyD"},
        {"cTRL+sHiFt+D", ctrl | shift, "KeyD"},
        {"shift+d+control", ctrl | shift, "KeyD"},
        {"\u3000Ctrl\u00a0+\tD\n", ctrl, "KeyD"},  // Unicode white space is trimmed too
        {"Ctrl+A+B", ctrl, "KeyB"},
        {"Alt+ctrl+alt+1", ctrl | alt, "Digit1"},
        {"Win+Space", super, "Space"},
        {"Cmd+Space", super, "Space"},
        {"Meta+Space", super, "Space"},
        {"Super+Space", super, "Space"},
        {"F9", 0, "F9"},
        {"f1", 0, "F1"},
        {"Shift+F12", shift, "F12"},
        {"Esc", 0, "Escape"},
        {"ESCAPE", 0, "Escape"},
        {"Ctrl+PageDown", ctrl, "PageDown"},
        {"Ctrl+ArrowLeft", ctrl, "ArrowLeft"},
        {"PrintScreen", 0, "PrintScreen"},
        {"Ctrl+'", ctrl, "Quote"},
        {"Ctrl+,", ctrl, "Comma"},
        {"Ctrl+-", ctrl, "Minus"},
        {"Ctrl+.", ctrl, "Period"},
        {"Ctrl+/", ctrl, "Slash"},
        {"Ctrl+;", ctrl, "Semicolon"},
        {"Ctrl+=", ctrl, "Equal"},
        {"Ctrl+[", ctrl, "BracketLeft"},
        {"Ctrl+\\", ctrl, "Backslash"},
        {"Ctrl+]", ctrl, "BracketRight"},
        {"Ctrl+`", ctrl, "Backquote"},
        {"Ctrl+\u212a", ctrl, "KeyK"},  // the Kelvin sign lower-cases to k
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        // The result must be asserted before it is dereferenced below; on failure the refusal is
        // printed with the text.
        ASSERT_TRUE(parsed) << c.text << ": " << ui_message_debug(parsed.error());
        EXPECT_EQ(*parsed, (Shortcut{c.modifiers, c.code})) << c.text;
    }
}

TEST(ParseShortcut, NamesTheFirstRefusedToken) {
    // The second string is the refused token after trimming and lower-casing. An empty token is
    // refused as well: "Ctrl++D" splits into "ctrl", "" and "d", and the middle one is reported.
    // With two bad tokens the earlier one is named, so "Ctrl+Foo+Bar" gives "foo". White space
    // inside a token stays, as in "page up".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Ctrl+", ""},
        {"Ctrl++D", ""},
        {"+D", ""},
        {"Ctrl+Foo+Bar", "foo"},
        {"Ctrl+Foo+Shift", "foo"},
        {"Alt+F13", "f13"},
        {"Alt+F0", "f0"},
        {"Alt+F01", "f01"},
        {"Alt+\u00c4", "\u00e4"},
        {"Alt+!", "!"},
        {"Alt+(", "("},
        {"Alt+_", "_"},
        {"Alt+\u1e9e", "\u00df"},   // capital sharp s
        {"Alt+\u0130", "i\u0307"},  // full lower-casing gives two characters
        {"Ctrl+page up", "page up"},
        {"Ctrl+Del", "del"},
        {"Ctrl+Return", "return"},
        {"Ctrl+Up", "up"},
        {"Ctrl+Plus", "plus"},
        {"AltGr+D", "altgr"},
        {"Option+D", "option"},
        {"Ctrl+Numpad1", "numpad1"},
        {"Ctrl+DD", "dd"},
    };
    for (const auto& [text, key] : cases) {
        auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed) << text;
        UiMessage expected =
            ui_message_with_param(UiMessage("error.shortcutUnsupportedKey"), "key", key);
        EXPECT_EQ(parsed.error(), expected) << text;
    }
}

TEST(ParseShortcut, ModifiersAloneHaveNoKey) {
    // Here every token is valid but none is a key, which has its own error code without
    // parameters. In "Win+Cmd+Meta" three names stand for the same modifier.
    for (const char* text : {"Ctrl+Shift", "alt", "Win+Cmd+Meta"}) {
        auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), UiMessage("error.shortcutNoKey")) << text;
    }
}

TEST(ShortcutText, PrintsBackInTheGrammar) {
    EXPECT_EQ(shortcut_text({ctrl | shift, "KeyD"}), "Ctrl+Shift+D");
    // Modifiers are printed in the fixed order Ctrl, Alt, Shift, Super, whatever order they were
    // typed in.
    EXPECT_EQ(shortcut_text({ctrl | alt | shift | super, "Backslash"}), "Ctrl+Alt+Shift+Super+\\");
    EXPECT_EQ(shortcut_text({0, "F12"}), "F12");
    EXPECT_EQ(shortcut_text({alt, "ArrowUp"}), "Alt+ArrowUp");
    // A code that the grammar has no spelling for yields no text at all, rather than text that
    // could not be parsed again.
    EXPECT_EQ(shortcut_text({0, "Numpad1"}), std::nullopt);
    EXPECT_EQ(shortcut_text({0, "F13"}), std::nullopt);
    EXPECT_EQ(shortcut_text({0, ""}), std::nullopt);

    // Round trip over the keys: the bare key is parsed, given a mask, printed and parsed again,
    // and the result must equal the pair that was printed.
    std::vector<std::string> keys = {
        "tab",         "esc",       "end",        "home",     "space",     "enter",
        "pause",       "delete",    "insert",     "pageup",   "pagedown",  "arrowup",
        "arrowdown",   "arrowleft", "arrowright", "capslock", "backspace", "scrolllock",
        "printscreen", "'",         ",",          "-",        ".",         "/",
        ";",           "=",         "[",          "\\",       "]",         "`"};
    for (char c = 'a'; c <= 'z'; ++c) keys.push_back(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string(1, c));
    for (int f = 1; f <= 12; ++f) keys.push_back("f" + std::to_string(f));
    for (const auto& key : keys) {
        for (std::uint8_t modifiers : {0, 1, 6, 15}) {
            auto parsed = parse_shortcut(key);
            ASSERT_TRUE(parsed) << key;
            // A key parsed alone has mask 0, so overwriting it lets one parsed key be tried with
            // several modifier sets.
            parsed->modifiers = modifiers;
            auto text = shortcut_text(*parsed);
            ASSERT_TRUE(text) << key;
            auto again = parse_shortcut(*text);
            ASSERT_TRUE(again) << *text;
            EXPECT_EQ(*again, *parsed) << *text;
        }
    }
}

// The kind tells which other field to read: the character for letters and digits, the number for
// function keys.
TEST(KeyCodeParts, TakesApartEveryCodeTheGrammarGivesAndNoOther) {
    using Kind = KeyCodeParts::Kind;
    auto letter = key_code_parts("KeyD");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->kind, Kind::letter);
    EXPECT_EQ(letter->character, 'D');
    auto digit = key_code_parts("Digit7");
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->kind, Kind::digit);
    EXPECT_EQ(digit->character, '7');
    auto function = key_code_parts("F12");
    ASSERT_TRUE(function);
    EXPECT_EQ(function->kind, Kind::function);
    EXPECT_EQ(function->function, 12);
    for (const char* code : {"Tab", "PrintScreen", "Quote", "Backquote"}) {
        auto named = key_code_parts(code);
        ASSERT_TRUE(named) << code;
        EXPECT_EQ(named->kind, Kind::named) << code;
    }
    // Matching is exact. Numbers outside 1 to 12, a leading zero, trailing characters, wrong case
    // and a missing or doubled character are all refused, so "F01" is not taken for F1.
    for (const char* code :
         {"F0", "F13", "F01", "F1a", "Keyd", "KeyAB", "Digit", "Numpad1", "tab", ""})
        EXPECT_FALSE(key_code_parts(code)) << code;

    // Every code that parsing gives is one the hosts can take apart.
    for (const char* text : {"a", "z", "0", "9", "f1", "f12", "esc", "pagedown", "'", "`"}) {
        auto parsed = parse_shortcut(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_TRUE(key_code_parts(parsed->code)) << text;
    }
}

TEST(ShortcutLabel, IsTheGrammarTextOrTheBareCode) {
    EXPECT_EQ(shortcut_label({ctrl | alt | shift, "F9"}), "Ctrl+Alt+Shift+F9");
    EXPECT_EQ(shortcut_label({ctrl, "Comma"}), "Ctrl+,");
    // The grammar cannot spell Numpad1, so the label falls back to the code itself, still with the
    // modifiers in front. A label therefore need not be parseable.
    EXPECT_EQ(shortcut_label({ctrl | super, "Numpad1"}), "Ctrl+Super+Numpad1");
}

TEST(UiMessageWithKeyChar, SetsTheCharacterAsUtf8AndReplacesAnEarlierKey) {
    UiMessage message =
        ui_message_with_param(UiMessage("error.shortcutUnsupportedKey"), "key", "old");
    // The parameter set earlier under the same name is overwritten, so "old" does not appear in
    // the JSON.
    message = ui_message_with_key_char(std::move(message), U'\u00e4');
    EXPECT_EQ(ui_message_to_json(message),
              "{\"code\":\"error.shortcutUnsupportedKey\",\"params\":{\"key\":\"\u00e4\"}}");
    // This character lies beyond the 16-bit range and takes four bytes in UTF-8.
    EXPECT_EQ(ui_message_with_key_char(UiMessage("x"), U'\U0001F600').params.at("key"),
              "\U0001F600");
}

// Copies the stored error while the lock is held; the guard is released only after the return
// value has been made. An empty optional means that no error is stored.
std::optional<UiMessage> slot(App& app) {
    auto lock = app.state.shortcut_error.lock();
    return *lock;
}

TEST(ApplyShortcut, RegistersTheNewShortcutAndSwapsOutTheOld) {
    test::TestPlatform platform;
    App& app = platform.the_app();
    // The second argument is the old text and the third the new one; an empty old text leaves
    // nothing to swap out.
    ASSERT_TRUE(apply_shortcut(app, "", "Ctrl+Shift+D"));
    EXPECT_EQ(platform.shortcuts.registered(), (std::vector<Shortcut>{{ctrl | shift, "KeyD"}}));
    ASSERT_TRUE(apply_shortcut(app, "Ctrl+Shift+D", "alt+f9"));
    EXPECT_EQ(platform.shortcuts.registered(), (std::vector<Shortcut>{{alt, "F9"}}));
    // An old text that does not parse, or is not registered, is passed over.
    ASSERT_TRUE(apply_shortcut(app, "Ctrl+Nope", "F8"));
    // F7 parses but was never registered. F9 and F8 stay registered through these calls because
    // neither was named as the old shortcut: a caller has to pass the text that is really in
    // force, or the earlier registration remains.
    ASSERT_TRUE(apply_shortcut(app, "F7", "F6"));
    EXPECT_EQ(platform.shortcuts.registered(),
              (std::vector<Shortcut>{{alt, "F9"}, {0, "F8"}, {0, "F6"}}));
    EXPECT_EQ(slot(app), std::nullopt);
    // Every success sends "null", even when no error was showing before, so there is one event for
    // each of the four calls.
    EXPECT_EQ(platform.framework.events_named(events::shortcut),
              (std::vector<std::string>{"null", "null", "null", "null"}));
}

TEST(ApplyShortcut, EveryFailureFillsTheSlotAndTheEvent) {
    test::TestPlatform platform;
    App& app = platform.the_app();

    platform.shortcuts.hold_elsewhere({ctrl | shift, "KeyD"});
    auto taken = apply_shortcut(app, "", " ctrl + Shift + d");
    ASSERT_FALSE(taken);
    // The message carries the text exactly as it was passed in, with its spaces and mixed case,
    // not the normalized form.
    UiMessage in_use =
        ui_message_with_param(UiMessage("error.shortcutInUse"), "shortcut", " ctrl + Shift + d");
    EXPECT_EQ(taken.error(), in_use);
    EXPECT_EQ(slot(app), in_use);

    platform.shortcuts.fail_registrations_with("The display is gone");
    auto other = apply_shortcut(app, "", "F9");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(),
              ui_message_with_param(UiMessage("error.raw"), "detail", "The display is gone"));
    // An empty optional switches the forced failure off again.
    platform.shortcuts.fail_registrations_with(std::nullopt);

    // Wording other than the exact lower-case phrase is not "in use".
    platform.shortcuts.fail_registrations_with("hot key Already Registered");
    EXPECT_EQ(apply_shortcut(app, "", "F9").error().code, "error.raw");
    platform.shortcuts.fail_registrations_with(std::nullopt);

    // The counter is read before and after to show that the text is parsed before the plug-in is
    // called.
    int attempts = platform.shortcuts.register_attempts();
    auto no_key = apply_shortcut(app, "", "Ctrl+Shift");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), UiMessage("error.shortcutNoKey"));
    EXPECT_EQ(platform.shortcuts.register_attempts(), attempts);  // nothing tried
    EXPECT_EQ(slot(app), UiMessage("error.shortcutNoKey"));

    // The next success clears the error left by the call before it.
    ASSERT_TRUE(apply_shortcut(app, "", "F10"));
    EXPECT_EQ(slot(app), std::nullopt);

    // Five calls were made and five events are expected, in call order; the final "null" belongs
    // to F10.
    EXPECT_EQ(
        platform.framework.events_named(events::shortcut),
        (std::vector<std::string>{
            "{\"code\":\"error.shortcutInUse\",\"params\":{\"shortcut\":\" ctrl + Shift + d\"}}",
            "{\"code\":\"error.raw\",\"params\":{\"detail\":\"The display is gone\"}}",
            "{\"code\":\"error.raw\",\"params\":{\"detail\":\"hot key Already Registered\"}}",
            "{\"code\":\"error.shortcutNoKey\",\"params\":{}}",
            "null",
        }));
}

// Records whether each plug-in call ran on the framework's main thread.
class ThreadCheckingShortcuts : public test::FakeShortcuts {
  public:
    explicit ThreadCheckingShortcuts(Framework& framework) : framework_(framework) {}
    Status register_shortcut(const Shortcut& shortcut) override {
        // Noted before the call is passed on, so a registration that fails is recorded too.
        calls_on_main.push_back(framework_.on_main_thread());
        return FakeShortcuts::register_shortcut(shortcut);
    }
    Status unregister_shortcut(const Shortcut& shortcut) override {
        calls_on_main.push_back(framework_.on_main_thread());
        return FakeShortcuts::unregister_shortcut(shortcut);
    }
    std::vector<bool> calls_on_main;  // written on the loop thread only

  private:
    Framework& framework_;
};

TEST(ApplyShortcut, OffTheMainThreadThePluginCallsGoThroughTheLoop) {
    test::TestPlatform platform;
    ThreadCheckingShortcuts shortcuts(platform.framework);
    // Built by hand so that the app uses the checking plug-in; the remaining ports come from the
    // test platform. It is declared after the plug-in and so destroyed before it.
    App app(Ports{platform.framework, shortcuts, platform.audio, platform.system, platform.http,
                  platform.png, platform.recognizers},
            build_app_context(build_deployment_settings()));

    // The new thread takes over the main thread role once run has started. Without the wait that
    // follows, the test thread could still count as the main thread and would not exercise the
    // hand-over.
    std::thread loop([&] { platform.framework.run({}); });
    while (platform.framework.on_main_thread()) std::this_thread::yield();  // loop started
    ASSERT_TRUE(apply_shortcut(app, "", "F9"));
    ASSERT_TRUE(apply_shortcut(app, "F9", "F10"));
    platform.framework.exit(0);
    // Joining also makes the vector written on the loop thread safe to read from here.
    loop.join();
    // Three calls: F9 registered, then F9 removed and F10 registered, in whichever order the swap
    // makes them.
    EXPECT_EQ(shortcuts.calls_on_main, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(shortcuts.registered(), (std::vector<Shortcut>{{0, "F10"}}));

    // The loop has ended: the hand-over fails like any other plug-in error.
    auto late = apply_shortcut(app, "", "F11");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), ui_message_with_param(UiMessage("error.raw"), "detail",
                                                  "receiving on a closed channel"));
}

TEST(RegisterShortcutWithRetry, TriesTwelveTimesQuarterSecondsApartWithoutLogging) {
    test::TestPlatform platform;
    platform.use_log_file();
    platform.shortcuts.hold_elsewhere({ctrl | shift, "KeyD"});
    std::vector<std::chrono::milliseconds> pauses;
    // The pause is passed in as a function, so the test collects the requested waits instead of
    // sleeping through them.
    register_shortcut_with_retry(platform.the_app(), "Ctrl+Shift+D",
                                 [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(platform.shortcuts.register_attempts(), 12);
    // Twelve attempts have eleven gaps, and there is no pause after the last one. That makes 11
    // times 250 ms, or 2.75 seconds of waiting in all.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(11, std::chrono::milliseconds(250)));
    // Each failed attempt sends its own event, so listeners see the same error twelve times.
    auto events = platform.framework.events_named(events::shortcut);
    EXPECT_EQ(
        events,
        std::vector<std::string>(
            12, "{\"code\":\"error.shortcutInUse\",\"params\":{\"shortcut\":\"Ctrl+Shift+D\"}}"));
    EXPECT_EQ(slot(platform.the_app())->code, "error.shortcutInUse");
    EXPECT_EQ(platform.log_text(), "");
}

TEST(RegisterShortcutWithRetry, StopsAtTheFirstSuccess) {
    test::TestPlatform platform;
    platform.shortcuts.fail_registrations_with("busy");
    int pauses = 0;
    register_shortcut_with_retry(platform.the_app(), "F9", [&](std::chrono::milliseconds) {
        // Attempts one and two fail, the second pause lifts the failure, and the third attempt
        // succeeds: two pauses, three attempts.
        if (++pauses == 2) platform.shortcuts.fail_registrations_with(std::nullopt);
    });
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(platform.shortcuts.register_attempts(), 3);
    EXPECT_EQ(platform.framework.events_named(events::shortcut).back(), "null");
    EXPECT_EQ(slot(platform.the_app()), std::nullopt);
}

}  // namespace
}  // namespace quillmar
