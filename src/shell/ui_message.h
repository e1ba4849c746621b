#pragma once
// Every user-visible error or notice: a catalogue code plus named text
// parameters, kept in ascending name order. The pages turn the code into
// text in the user's language.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/io.h"

namespace quillmar {

class App;

struct UiMessage {
    std::string code;
    std::map<std::string, std::string> params;

    explicit UiMessage(std::string message_code) : code(std::move(message_code)) {}
    bool operator==(const UiMessage&) const = default;
};

// Builder steps: each replaces an earlier value of the same name.
UiMessage ui_message_with_param(UiMessage message, std::string_view name, std::string value);
UiMessage ui_message_with_path(UiMessage message, const fs::path& path);
// `code` with the single parameter "detail" = the I/O error's text.
UiMessage ui_message_with_detail(std::string code, const IoError& error);

// {"code":"…","params":{…}}, compact, params in name order.
std::string ui_message_to_json(const UiMessage& message);
// UiMessage { code: "…", params: {"name": "value"} }
std::string ui_message_debug(const UiMessage& message);

// Emits "error" with the JSON array of the messages; emit failures are dropped.
void emit_error(App& app, const std::vector<UiMessage>& messages);

}  // namespace quillmar
