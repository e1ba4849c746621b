#pragma once
// Saving the settings from the panel: the file and the shortcut together.

#include "shell/ui_message.h"
#include "stores/settings.h"
#include "util/result.h"

namespace quillmar {

class App;

// Checks the shortcut, writes "settings.json" through "settings.json.tmp"
// (written, flushed, renamed over the old file) and re-registers the
// shortcut when its text changed. Answers the one message of a failure.
Result<void, UiMessage> write_settings(App& app, const Settings& settings);

}  // namespace quillmar
