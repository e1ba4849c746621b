// The shortcut grammar and its printer. A text that parses names one of the
// grammar's keys; the printer writes it as the table below (kept apart from
// the parser's) does, and the printed text parses to the same shortcut.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "voice/shortcut.h"

namespace {

struct Named {
    std::string_view code;
    std::string_view text;
};

// Every key of the grammar but letters, digits and F1-F12, by its code.
constexpr Named named_keys[] = {
    {"Tab", "Tab"},         {"Escape", "Escape"},          {"End", "End"},
    {"Home", "Home"},       {"Space", "Space"},         {"Enter", "Enter"},
    {"Pause", "Pause"},     {"Delete", "Delete"},       {"Insert", "Insert"},
    {"PageUp", "PageUp"},   {"PageDown", "PageDown"},   {"ArrowUp", "ArrowUp"},
    {"ArrowDown", "ArrowDown"}, {"ArrowLeft", "ArrowLeft"}, {"ArrowRight", "ArrowRight"},
    {"CapsLock", "CapsLock"}, {"Backspace", "Backspace"}, {"ScrollLock", "ScrollLock"},
    {"PrintScreen", "PrintScreen"}, {"Quote", "'"},     {"Comma", ","},
    {"Minus", "-"},         {"Period", "."},            {"Slash", "/"},
    {"Semicolon", ";"},     {"Equal", "="},             {"BracketLeft", "["},
    {"Backslash", "\\"},    {"BracketRight", "]"},      {"Backquote", "`"},
};

std::optional<std::string> key_text(const std::string& code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return code.substr(3);
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return code.substr(5);
    for (int n = 1; n <= 12; ++n)
        if (code == "F" + std::to_string(n)) return code;
    for (const auto& key : named_keys)
        if (key.code == code) return std::string(key.text);
    return std::nullopt;
}

std::optional<std::string> print(const quillmar::Shortcut& shortcut) {
    auto key = key_text(shortcut.code);
    if (!key) return std::nullopt;
    std::string out;
    if (shortcut.modifiers & quillmar::modifier_control) out += "Ctrl+";
    if (shortcut.modifiers & quillmar::modifier_alt) out += "Alt+";
    if (shortcut.modifiers & quillmar::modifier_shift) out += "Shift+";
    if (shortcut.modifiers & quillmar::modifier_super) out += "Super+";
    return out + *key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto shortcut = quillmar::parse_shortcut(quillmar::fuzz::as_text(data, size));
    if (!shortcut) return 0;
    FUZZ_REQUIRE((shortcut->modifiers & ~0x0f) == 0);
    auto printed = print(*shortcut);
    FUZZ_REQUIRE(printed.has_value());
    FUZZ_REQUIRE(quillmar::shortcut_text(*shortcut) == printed);
    auto again = quillmar::parse_shortcut(*printed);
    FUZZ_REQUIRE(again && *again == *shortcut);
    FUZZ_REQUIRE(print(*again) == printed);
    return 0;
}
