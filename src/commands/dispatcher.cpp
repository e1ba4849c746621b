#include "commands/dispatcher.h"

#include <optional>
#include <string_view>

#include "commands/autostart.h"
#include "commands/elevation.h"
#include "commands/focused_app.h"
#include "commands/write_settings.h"
#include "services/model.h"
#include "services/updater.h"
#include "shell/app.h"
#include "shell/ui_message.h"
#include "stores/history.h"
#include "stores/settings.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "voice/recognizer.h"
#include "voice/recording.h"

namespace quillmar {

namespace {

const char* json_bool(bool value) { return value ? "true" : "false"; }

// The page's argument object, read one key at a time with the framework's
// own rejection texts.
class CommandArgs {
public:
    CommandArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
        auto parsed = parse_json(args_json);
        if (parsed && parsed->kind == JsonNode::Kind::object) root_ = std::move(*parsed);
    }

    Result<std::string> text(std::string_view key) const {
        auto node = member(key);
        if (!node) return fail(std::move(node).error());
        if ((*node)->kind != JsonNode::Kind::string) return fail(mismatch(key, **node, "a string"));
        return (*node)->text;
    }

    Result<bool> boolean(std::string_view key) const {
        auto node = member(key);
        if (!node) return fail(std::move(node).error());
        if ((*node)->kind != JsonNode::Kind::boolean) return fail(mismatch(key, **node, "a boolean"));
        return (*node)->boolean;
    }

private:
    std::string invalid(std::string_view key, const std::string& reason) const {
        return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
    }
    std::string mismatch(std::string_view key, const JsonNode& node, std::string_view expected) const {
        return invalid(key, "invalid type: " + node.describe() + ", expected " + std::string(expected));
    }
    Result<const JsonNode*> member(std::string_view key) const {
        const JsonNode* found = nullptr;
        if (root_) {
            // A repeated key: the last one counts, as the framework's reader does.
            for (std::size_t i = 0; i < root_->keys.size(); ++i)
                if (root_->keys[i] == key) found = &root_->items[i];
        }
        if (!found)
            return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
        return found;
    }

    std::string command_;
    std::optional<JsonNode> root_;
};

// One page call on its way to its single answer.
struct Call {
    App& app;
    CommandArgs args;
    InvokeReply reply;

    void resolve(std::string json) { reply(true, std::move(json)); }
    void reject(const UiMessage& message) { reply(false, ui_message_to_json(message)); }
    void reject_text(const std::string& text) { reply(false, json_quote(text)); }
    void answer(const Result<void, UiMessage>& result) {
        if (result)
            resolve("null");
        else
            reject(result.error());
    }
};

// Reads the arguments in order; the first missing or mistyped one rejects
// the call and stops here.
template <class T>
bool read(Call& call, Result<T> argument, T& out) {
    if (!argument) {
        call.reject_text(argument.error());
        return false;
    }
    out = std::move(*argument);
    return true;
}

std::string voice_status_json(App& app) {
    std::filesystem::path folder = find_model_dir(app).value_or(default_model_dir(app));
    auto missing = missing_model_files(folder);
    std::string reason = "null";
    if (!missing.empty()) {
        std::string files;
        for (const auto& name : missing) files += (files.empty() ? "" : ", ") + name;
        reason = ui_message_to_json(ui_message_with_param(UiMessage("model.missingFiles"), "files", files));
    }
    return std::string("{\"available\":") + json_bool(missing.empty()) +
           ",\"model_path\":" + json_quote(path_text(folder)) + ",\"reason\":" + reason + "}";
}

// Capture devices in enumeration order, duplicates kept; [] when the
// enumeration fails.
std::string list_devices_json(App& app) {
    auto devices = app.ports.audio.list_input_devices();
    std::string out = "[";
    if (devices) {
        bool first = true;
        for (const auto& device : *devices) {
            if (!device.can_capture) continue;
            if (!first) out += ",";
            first = false;
            append_json_quoted(out, device.name);
        }
    }
    return out + "]";
}

std::string settings_json(const Settings& s) {
    return "{\"shortcut\":" + json_quote(s.shortcut) + ",\"hold_mode\":" + json_bool(s.hold_mode) +
           ",\"device\":" + json_quote(s.device) + ",\"show_overlay\":" + json_bool(s.show_overlay) +
           ",\"telemetry_enabled\":" + json_bool(s.telemetry_enabled) +
           ",\"language\":" + json_quote(s.language) + "}";
}

void save_settings(Call& call) {
    Settings s;
    if (!read(call, call.args.text("shortcut"), s.shortcut)) return;
    if (!read(call, call.args.boolean("holdMode"), s.hold_mode)) return;
    if (!read(call, call.args.text("device"), s.device)) return;
    if (!read(call, call.args.boolean("showOverlay"), s.show_overlay)) return;
    if (!read(call, call.args.boolean("telemetryEnabled"), s.telemetry_enabled)) return;
    if (!read(call, call.args.text("language"), s.language)) return;
    call.answer(write_settings(call.app, s));
}

std::string shortcut_error_json(App& app) {
    std::optional<UiMessage> copy;
    {
        auto& slot = app_state(app).shortcut_error;
        auto lock = slot.lock();
        copy = *lock;
    }
    return copy ? ui_message_to_json(*copy) : "null";
}

std::string dictation_state_json(App& app) {
    const auto& voice = *app_state(app).voice;
    return std::string("{\"recording\":") + json_bool(voice.recording->load()) +
           ",\"transcribing\":" + json_bool(voice.transcribing->load()) + "}";
}

std::string take_recovered_text(App& app) {
    auto& slot = app.paths.recovered_text;
    std::optional<std::string> text;
    {
        auto lock = slot.lock();
        text.swap(*lock);
    }
    return json_quote(text.value_or(""));
}

// Moves the call onto the task executor; the page's call stays pending until
// the body ends there.
template <class F>
void answer_from_task(Call& call, F body) {
    App& app = call.app;
    app.tasks.spawn([&app, body, reply = std::move(call.reply)] {
        Result<void, UiMessage> done = body(app);
        if (done)
            reply(true, "null");
        else
            reply(false, ui_message_to_json(done.error()));
    });
}

using Body = void (*)(Call&);

struct Command {
    std::string_view name;
    Body body;
};

// The commands, matched by their whole name, byte for byte.
constexpr Command commands[] = {
    {"log_ui",
     [](Call& call) {
         std::string msg;
         if (!read(call, call.args.text("msg"), msg)) return;
         append_log("[ui] " + escape_control_characters(msg));
         call.resolve("null");
     }},
    {"is_elevated", [](Call& call) { call.resolve(json_bool(is_elevated(call.app))); }},
    {"app_version", [](Call& call) { call.resolve(json_quote(call.app.context.version)); }},
    {"voice_status", [](Call& call) { call.resolve(voice_status_json(call.app)); }},
    {"list_devices", [](Call& call) { call.resolve(list_devices_json(call.app)); }},
    {"list_history", [](Call& call) { call.resolve(history_list_json(list_history(call.app))); }},
    {"load_settings", [](Call& call) { call.resolve(settings_json(read_settings(call.app))); }},
    {"save_settings", save_settings},
    {"set_autostart",
     [](Call& call) {
         bool enabled = false, admin = false;
         if (!read(call, call.args.boolean("enabled"), enabled)) return;
         if (!read(call, call.args.boolean("admin"), admin)) return;
         call.answer(set_autostart(call.app, enabled, admin));
     }},
    {"open_external",
     [](Call& call) {
         std::string url;
         if (!read(call, call.args.text("url"), url)) return;
         call.answer(open_external(call.app, url));
     }},
    {"check_update",
     [](Call& call) {
         App& app = call.app;
         app.tasks.spawn([&app, reply = std::move(call.reply)] {
             UpdateOutcome outcome = check_update(app);
             if (!outcome)
                 reply(false, ui_message_to_json(outcome.error()));
             else
                 reply(true, *outcome ? json_quote(**outcome) : "null");
         });
     }},
    {"download_model", [](Call& call) { answer_from_task(call, download_model); }},
    {"shortcut_error", [](Call& call) { call.resolve(shortcut_error_json(call.app)); }},
    {"delete_history",
     [](Call& call) {
         std::string ts;
         if (!read(call, call.args.text("ts"), ts)) return;
         call.answer(delete_history(call.app, ts));
     }},
    {"dictation_state", [](Call& call) { call.resolve(dictation_state_json(call.app)); }},
    {"focused_app_info", [](Call& call) { call.resolve(focused_app_json(focused_app_info(call.app))); }},
    {"autostart_status", [](Call& call) { call.resolve(autostart_status_json(autostart_status(call.app))); }},
    {"restart_elevated", [](Call& call) { call.answer(restart_elevated(call.app)); }},
    {"toggle_dictation",
     [](Call& call) {
         toggle_dictation(call.app);
         call.resolve("null");
     }},
    {"recovered_session", [](Call& call) { call.resolve(take_recovered_text(call.app)); }},
};

}  // namespace

bool handle_invoke(App& app, const Invocation& invocation, InvokeReply reply) {
    for (const auto& command : commands) {
        if (command.name != invocation.command) continue;
        Call call{app, CommandArgs(invocation.command, invocation.args_json), std::move(reply)};
        command.body(call);
        return true;
    }
    return false;
}

void dispatch_invoke(App& app, const Invocation& invocation, InvokeReply reply) {
    InvokeReply unknown = reply;
    if (!handle_invoke(app, invocation, std::move(reply)))
        unknown(false, json_quote("Command " + invocation.command + " not found"));
}

}  // namespace quillmar
