#pragma once
// The dictation shortcut: the grammar of its text ("Ctrl+Shift+D"), the swap
// of the registered combination with the global-shortcut plug-in, and the
// start-up registration with retries.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ports/shortcuts.h"
#include "shell/ui_message.h"
#include "util/result.h"
#include "util/threads.h"

namespace quillmar {

class App;

// Parts between "+" signs, each trimmed of Unicode white space and fully
// lower-cased; modifiers in any order, the last key wins. Errors:
// "error.shortcutUnsupportedKey" {key} for the first refused part,
// "error.shortcutNoKey" when no part names a key. Pure.
Result<Shortcut, UiMessage> parse_shortcut(std::string_view text);

// Sets "key" to the character's UTF-8 text, replacing an earlier "key".
UiMessage ui_message_with_key_char(UiMessage message, char32_t key);

// A key code of the grammar taken apart, so that a host only maps each kind
// onto its own system's keys: "KeyA"-"KeyZ" (letter 'A'-'Z'), "Digit0"-"Digit9"
// (digit '0'-'9'), "F1"-"F12" (function 1-12), or one of the named and
// punctuation keys (named: the code itself). None for any other code. Pure.
struct KeyCodeParts {
    enum class Kind { letter, digit, function, named };
    Kind kind = Kind::named;
    char character = 0;  // letter or digit
    int function = 0;    // 1-12
};
std::optional<KeyCodeParts> key_code_parts(std::string_view code);

// The shortcut written back in the grammar ("Ctrl+Alt+Shift+Super+D");
// none when its key is not one the grammar names.
std::optional<std::string> shortcut_text(const Shortcut& shortcut);
// For messages: the grammar's text, or the modifiers and the bare code when
// the grammar has no name for the key.
std::string shortcut_label(const Shortcut& shortcut);

// Unregisters the old text's combination (failures dropped) and registers
// the new one on the main thread, waiting when called from another thread.
// Every call stores the outcome in the app state's shortcut-error slot and
// emits "shortcut" with the message or null.
Result<void, UiMessage> apply_shortcut(App& app, std::string_view old_text,
                                       std::string_view new_text);

inline constexpr int shortcut_register_attempts = 12;
inline constexpr std::chrono::milliseconds shortcut_retry_pause{250};

// Thread body at start: up to 12 attempts 250 ms apart, stopping at the first
// success; failures are dropped silently (each attempt emitted its event).
void register_shortcut_with_retry(App& app, std::string text,
                                  const Sleeper& sleep = sleep_for_real);

}  // namespace quillmar
