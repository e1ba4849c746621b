#include "stores/settings.h"

#include "shell/app.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf.h"

namespace quillmar {

Result<fs::path> settings_path(App& app) {
    auto roaming = app.system().known_folder(KnownFolder::roaming_app_data);
    if (!roaming) return fail("unknown path");
    fs::path folder = *roaming / app.context.identifier;
    auto created = make_directories(folder);
    if (!created) return fail(created.error().text);
    return folder / "settings.json";
}

Result<Settings, std::string> parse_settings(std::string_view text) {
    static constexpr FieldSpec fields[] = {
        {"shortcut", FieldType::string, true},
        {"hold_mode", FieldType::boolean, true},
        {"device", FieldType::string, false},
        {"show_overlay", FieldType::boolean, false},
        {"telemetry_enabled", FieldType::boolean, false},
        {"language", FieldType::string, false},
    };
    auto node = parse_json(text);
    if (!node) return fail(std::move(node).error());
    auto record = read_record(*node, "Settings", fields);
    if (!record) return fail(std::move(record).error());
    Settings settings;
    settings.shortcut = record->string(0);
    settings.hold_mode = record->boolean(1);
    if (record->has(2)) settings.device = record->string(2);
    if (record->has(3)) settings.show_overlay = record->boolean(3);
    if (record->has(4)) settings.telemetry_enabled = record->boolean(4);
    if (record->has(5)) settings.language = record->string(5);
    return settings;
}

Settings read_settings(App& app) {
    auto path = settings_path(app);
    if (!path) {
        append_log(
            fill("settings: no data directory: {} \u2014 using the defaults", {path.error()}));
        return Settings{};
    }
    fs::path file_read = *path;
    auto text = read_file_text(file_read);
    if (!text) {
        if (!text.error().not_found) {
            append_log(fill("settings unreadable at {}: {} \u2014 using the defaults",
                            {path_text(file_read), text.error().text}));
            return Settings{};
        }
        file_read = path->parent_path() / "ajustes.json";
        text = read_file_text(file_read);
        if (!text) return Settings{};
        append_log(fill("settings read from the pre-rename {} \u2014 the next save writes {}",
                        {path_text(file_read), "settings.json"}));
    }
    auto settings = parse_settings(*text);
    if (settings) return *settings;
    fs::path broken = with_extension(file_read, "json.broken");
    std::string suffix;
    if (rename_file(file_read, broken)) suffix = "; the previous file became " + path_text(broken);
    append_log(
        fill("settings corrupted: {} \u2014 using the defaults{}", {settings.error(), suffix}));
    return Settings{};
}

Result<std::string> settings_file_text(const Settings& settings) {
    for (const std::string* text : {&settings.shortcut, &settings.device, &settings.language})
        if (!is_valid_utf8(*text)) return fail("a setting is not valid UTF-8 text");
    auto boolean = [](bool value) { return value ? "true" : "false"; };
    std::string out = "{\n";
    out += "  \"shortcut\": " + json_quote(settings.shortcut) + ",\n";
    out += std::string("  \"hold_mode\": ") + boolean(settings.hold_mode) + ",\n";
    out += "  \"device\": " + json_quote(settings.device) + ",\n";
    out += std::string("  \"show_overlay\": ") + boolean(settings.show_overlay) + ",\n";
    out += std::string("  \"telemetry_enabled\": ") + boolean(settings.telemetry_enabled) + ",\n";
    out += "  \"language\": " + json_quote(settings.language) + "\n}";
    return out;
}

Result<void, UiMessage> replace_settings_file(App& app, const Settings& settings) {
    auto text = settings_file_text(settings);
    if (!text)
        return fail(
            ui_message_with_param(UiMessage("error.settingsWriteFailed"), "detail", text.error()));
    auto path = settings_path(app);
    if (!path)
        return fail(ui_message_with_param(UiMessage("error.noDataDir"), "detail", path.error()));

    // The old file is only ever replaced by the rename, never deleted first,
    // so a crash leaves either the old or the new settings.
    fs::path temporary = with_extension(*path, "json.tmp");
    auto written = write_file_synced(temporary, *text);
    if (!written)
        return fail(ui_message_with_param(UiMessage("error.settingsWriteFailed"), "detail",
                                          written.error().text));
    auto renamed = rename_file(temporary, *path);
    if (!renamed)
        return fail(ui_message_with_param(UiMessage("error.settingsReplaceFailed"), "detail",
                                          renamed.error().text));
    return {};
}

}  // namespace quillmar
