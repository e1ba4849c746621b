#include "commands/write_settings.h"

#include "shell/app.h"
#include "voice/shortcut.h"

namespace quillmar {

Result<void, UiMessage> write_settings(App& app, const Settings& settings) {
    auto checked = parse_shortcut(settings.shortcut);
    if (!checked) return fail(std::move(checked).error());
    std::string old_shortcut = read_settings(app).shortcut;
    auto replaced = replace_settings_file(app, settings);
    if (!replaced) return replaced;
    if (settings.shortcut != old_shortcut) {
        if (app.hooks.shortcut_saved) app.hooks.shortcut_saved(settings.shortcut);
        return apply_shortcut(app, old_shortcut, settings.shortcut);
    }
    return {};
}

}  // namespace quillmar
