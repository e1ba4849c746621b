#pragma once
// The user's six settings in "settings.json" (roaming application data of
// the app identifier). No cache: every user reads the file anew.

#include <filesystem>
#include <string>

#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;

struct Settings {
    std::string shortcut = "Ctrl+Shift+D";
    bool hold_mode = false;
    std::string device;
    bool show_overlay = true;
    bool telemetry_enabled = true;
    std::string language = "auto";

    bool operator==(const Settings&) const = default;
};

// The settings folder (created when missing) + "settings.json".
Result<std::filesystem::path> settings_path(App& app);

// Parses a settings text (object or array form); the error names line and column.
Result<Settings, std::string> parse_settings(std::string_view text);

// Never fails: every failure ends in the defaults, with its log line.
Settings read_settings(App& app);

// The file form: one field per line in declared order, two-space indent, no
// newline at the end. Fails only for a text that is not valid UTF-8.
Result<std::string> settings_file_text(const Settings& settings);

// Writes "settings.json" through "settings.json.tmp" (written, flushed,
// renamed over the old file). Answers the one message of a failure.
Result<void, UiMessage> replace_settings_file(App& app, const Settings& settings);

}  // namespace quillmar
