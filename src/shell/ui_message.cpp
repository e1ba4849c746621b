#include "shell/ui_message.h"

#include "shell/app.h"
#include "shell/events.h"
#include "util/json.h"

namespace quillmar {

UiMessage ui_message_with_param(UiMessage message, std::string_view name, std::string value) {
    message.params[std::string(name)] = std::move(value);
    return message;
}

UiMessage ui_message_with_path(UiMessage message, const fs::path& path) {
    return ui_message_with_param(std::move(message), "path", path_text(path));
}

UiMessage ui_message_with_detail(std::string code, const IoError& error) {
    return ui_message_with_param(UiMessage(std::move(code)), "detail", error.text);
}

std::string ui_message_to_json(const UiMessage& message) {
    std::string out = "{\"code\":";
    append_json_quoted(out, message.code);
    out += ",\"params\":{";
    bool first = true;
    for (const auto& [name, value] : message.params) {
        if (!first) out += ",";
        first = false;
        append_json_quoted(out, name);
        out += ":";
        append_json_quoted(out, value);
    }
    out += "}}";
    return out;
}

std::string ui_message_debug(const UiMessage& message) {
    std::string out = "UiMessage { code: " + debug_quote(message.code) + ", params: {";
    bool first = true;
    for (const auto& [name, value] : message.params) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(name) + ": " + debug_quote(value);
    }
    out += "} }";
    return out;
}

void emit_error(App& app, const std::vector<UiMessage>& messages) {
    std::string payload = "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) payload += ",";
        payload += ui_message_to_json(messages[i]);
    }
    payload += "]";
    app.emit(events::error, payload);
}

}  // namespace quillmar
