/*
 * Translates between shortcut text and a modifier mask with a key code, and swaps the combination
 * registered with the global-shortcut plug-in. Parsing splits the text at "+", tries each part as
 * a modifier and then as a key, and stops at the first part that is neither. Writing back goes
 * through the key code's parts and the same key table, so both directions share one vocabulary.
 * Applying a shortcut parses both texts, calls the plug-in on the main thread, then records and
 * announces the outcome; the start-up registration repeats that step with pauses.
 */
#include "voice/shortcut.h"

#include "shell/app.h"
#include "shell/events.h"
#include "shell/main_thread.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {
namespace {

struct ModifierToken {
    std::string_view token;
    Modifier modifier;
};

// Several spellings share one modifier, so "win+d" and "cmd+d" parse alike. Tokens are lower case
// because the parser lower-cases its input before the lookup.
constexpr ModifierToken modifier_tokens[] = {
    {"alt", modifier_alt},     {"ctrl", modifier_control}, {"control", modifier_control},
    {"shift", modifier_shift}, {"meta", modifier_super},   {"super", modifier_super},
    {"win", modifier_super},   {"cmd", modifier_super},
};

// One row serves both directions: parsing looks up the token, writing back looks up the code. A
// code may have two tokens, as Escape has "esc" and "escape".
struct KeyToken {
    std::string_view token;
    std::string_view code;
};

// Keys with a name or a punctuation character; letters, digits and F1-F12
// are matched by shape below.
constexpr KeyToken key_tokens[] = {
    {"tab", "Tab"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"end", "End"},
    {"home", "Home"},
    {"space", "Space"},
    {"enter", "Enter"},
    {"pause", "Pause"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"arrowup", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"capslock", "CapsLock"},
    {"backspace", "Backspace"},
    {"scrolllock", "ScrollLock"},
    {"printscreen", "PrintScreen"},
    {"'", "Quote"},
    {",", "Comma"},
    {"-", "Minus"},
    {".", "Period"},
    {"/", "Slash"},
    {";", "Semicolon"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"\\", "Backslash"},
    {"]", "BracketRight"},
    {"`", "Backquote"},
};

// The number of "1"-"12" without a leading zero; 0 for anything else.
int function_number(std::string_view digits) {
    // The limit of two digits also keeps the sum below from overflowing: "12" gives 1 * 10 + 2 =
    // 12, while "13" reaches the final test and gives 0.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number <= 12 ? number : 0;
}

// Expects a trimmed, lower-case token: "d" gives "KeyD", "7" gives "Digit7" and "f5" gives "F5". A
// lone "f" is taken by the letter case before the function keys are tried.
std::optional<std::string> key_code(std::string_view token) {
    if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'z')
        return "Key" + std::string(1, static_cast<char>(token[0] - 'a' + 'A'));
    if (token.size() == 1 && token[0] >= '0' && token[0] <= '9')
        return "Digit" + std::string(token);
    if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
        int number = function_number(token.substr(1));
        // Giving up here skips no named key, since no token in the table has two or three
        // characters and begins with "f". A new one that did would have to be tested before this
        // branch.
        if (number == 0) return std::nullopt;
        return "F" + std::to_string(number);
    }
    for (const auto& key : key_tokens)
        if (key.token == token) return std::string(key.code);
    return std::nullopt;
}

// The fixed order gives one spelling for each combination: "shift+ctrl+d" is written back as
// "Ctrl+Shift+D".
std::string modifier_prefix(std::uint8_t modifiers) {
    std::string out;
    if (modifiers & modifier_control) out += "Ctrl+";
    if (modifiers & modifier_alt) out += "Alt+";
    if (modifiers & modifier_shift) out += "Shift+";
    if (modifiers & modifier_super) out += "Super+";
    return out;
}

std::optional<Modifier> modifier_of(std::string_view token) {
    for (const auto& modifier : modifier_tokens)
        if (modifier.token == token) return modifier.modifier;
    return std::nullopt;
}

UiMessage shortcut_outcome_message(const std::string& error_text, std::string_view new_text) {
    // The plug-in's error arrives as plain text, so the conflict is recognised by this phrase,
    // case included. Any other wording is passed on unchanged as the detail of a raw error.
    if (error_text.find("already registered") != std::string::npos)
        return ui_message_with_param(UiMessage("error.shortcutInUse"), "shortcut",
                                     std::string(new_text));
    return ui_message_with_param(UiMessage("error.raw"), "detail", error_text);
}

}  // namespace

UiMessage ui_message_with_key_char(UiMessage message, char32_t key) {
    std::string text;
    append_utf8(text, key);
    return ui_message_with_param(std::move(message), "key", std::move(text));
}

// "Ctrl+Shift+D" becomes the parts "ctrl", "shift" and "d", which set two modifier bits and the
// code "KeyD". Since "+" is the separator it can't be a key: "Ctrl++" yields an empty part and is
// refused.
Result<Shortcut, UiMessage> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    bool has_key = false;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view part =
            text.substr(start, plus == std::string_view::npos ? text.size() - start : plus - start);
        std::string token = to_lower_full(trim_unicode_space(part));
        if (auto modifier = modifier_of(token)) {
            shortcut.modifiers |= *modifier;
        } else if (auto code = key_code(token)) {
            shortcut.code = std::move(*code);
            has_key = true;
        } else {
            // The message names the part in its trimmed, lower-case form, so "Ctrl+Foo" reports
            // "foo".
            UiMessage message("error.shortcutUnsupportedKey");
            std::u32string chars = utf8_to_utf32_lossy(token);
            if (chars.size() == 1)
                return fail(ui_message_with_key_char(std::move(message), chars[0]));
            return fail(ui_message_with_param(std::move(message), "key", std::move(token)));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached only by text made up of modifiers, such as "ctrl+shift". Empty text has one empty
    // part and already failed above as an unsupported key.
    if (!has_key) return fail(UiMessage("error.shortcutNoKey"));
    return shortcut;
}

// Matching is case-sensitive, because codes have one spelling: "KeyD" gives the letter 'D', "F5"
// the function number 5. The length tests come first so that the indexed characters exist.
std::optional<KeyCodeParts> key_code_parts(std::string_view code) {
    using Kind = KeyCodeParts::Kind;
    if (code.size() == 4 && starts_with(code, "Key") && code[3] >= 'A' && code[3] <= 'Z')
        return KeyCodeParts{Kind::letter, code[3], 0};
    if (code.size() == 6 && starts_with(code, "Digit") && code[5] >= '0' && code[5] <= '9')
        return KeyCodeParts{Kind::digit, code[5], 0};
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        if (int number = function_number(code.substr(1)))
            return KeyCodeParts{Kind::function, 0, number};
        return std::nullopt;
    }
    for (const auto& key : key_tokens)
        if (key.code == code) return KeyCodeParts{Kind::named, 0, 0};
    return std::nullopt;
}

std::optional<std::string> shortcut_text(const Shortcut& shortcut) {
    auto parts = key_code_parts(shortcut.code);
    if (!parts) return std::nullopt;
    std::string key;
    switch (parts->kind) {
        case KeyCodeParts::Kind::letter:
        case KeyCodeParts::Kind::digit:
            key = std::string(1, parts->character);
            break;
        case KeyCodeParts::Kind::function:
            key = "F" + std::to_string(parts->function);
            break;
        case KeyCodeParts::Kind::named:
            // "Comma" is replaced by ",", while "PageUp" has no one-character token and stays.
            // That still parses back, as the lower-cased form of each named code is itself a
            // token.
            key = shortcut.code;  // punctuation prints as its character
            for (const auto& entry : key_tokens)
                if (entry.token.size() == 1 && entry.code == shortcut.code)
                    key = std::string(entry.token);
            break;
    }
    return modifier_prefix(shortcut.modifiers) + key;
}

std::string shortcut_label(const Shortcut& shortcut) {
    if (auto text = shortcut_text(shortcut)) return *text;
    return modifier_prefix(shortcut.modifiers) + shortcut.code;
}

Result<void, UiMessage> apply_shortcut(App& app, std::string_view old_text,
                                       std::string_view new_text) {
    GlobalShortcuts& plugin = app.ports.shortcuts;
    Framework& framework = app.framework();

    // The old combination is released before the new text is even parsed, and nothing here
    // registers it again if the new one fails. An old text that does not parse, such as an empty
    // one, skips this step.
    if (auto old_shortcut = parse_shortcut(old_text)) {
        Shortcut value = *old_shortcut;
        (void)run_on_main_and_wait(framework,
                                   [&plugin, value] { return plugin.unregister_shortcut(value); });
    }

    std::optional<UiMessage> outcome;
    auto new_shortcut = parse_shortcut(new_text);
    if (!new_shortcut) {
        outcome = std::move(new_shortcut).error();
    } else {
        Shortcut value = *new_shortcut;
        auto registered = run_on_main_and_wait(
            framework, [&plugin, value] { return plugin.register_shortcut(value); });
        if (!registered) outcome = shortcut_outcome_message(registered.error(), new_text);
    }

    {
        // The slot is filled before the event goes out, so a listener that reads it in response
        // finds this outcome. The inner block releases the lock before the emit.
        auto lock = app.state.shortcut_error.lock();
        *lock = outcome;
    }
    // The message is turned into JSON before the next line moves it out of `outcome`.
    app.emit(events::shortcut, outcome ? ui_message_to_json(*outcome) : "null");
    if (outcome) return fail(std::move(*outcome));
    return {};
}

void register_shortcut_with_retry(App& app, std::string text, const Sleeper& sleep) {
    for (int attempt = 1; attempt <= shortcut_register_attempts; ++attempt) {
        // The empty old text means nothing is unregistered. With 12 attempts there are at most 11
        // pauses, 2750 ms in total, since none follows the last attempt.
        if (apply_shortcut(app, "", text)) return;
        if (attempt < shortcut_register_attempts) sleep(shortcut_retry_pause);
    }
}

}  // namespace quillmar
