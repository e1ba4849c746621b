#include "commands/elevation.h"

#include <cstdint>
#include <thread>

#include "shell/app.h"
#include "util/log.h"
#include "util/text.h"
#include "util/threads.h"

namespace quillmar {

bool is_elevated(App& app) { return app.system().is_elevated(); }

Result<void, UiMessage> relaunch_elevated(App& app) {
    auto exe = app.system().current_exe();
    if (!exe) return fail(ui_message_with_param(UiMessage("error.raw"), "detail", exe.error()));
    std::int64_t result = app.system().relaunch_elevated({"--settings"});
    // The shell's result is a handle-sized value compared as unsigned.
    if (static_cast<std::uint64_t>(result) > 32) return {};
    if (result == 5) return fail(UiMessage("error.elevateDeclined"));
    return fail(ui_message_with_param(UiMessage("error.elevateFailed"), "code", to_text(result)));
}

Result<void, UiMessage> restart_elevated(App& app) {
    auto relaunched = relaunch_elevated(app);
    if (!relaunched) return relaunched;
    auto started = spawn_detached("delayed-exit", [&app] { delayed_exit(app); });
    if (!started) panic("failed to spawn thread");
    return {};
}

void delayed_exit(App& app) {
    std::this_thread::sleep_for(delayed_exit_pause);
    app.framework().exit(0);
}

Result<void, UiMessage> open_external(App& app, std::string_view url) {
    if (url.size() < 8 || !starts_with(url, "https://"))
        return fail(ui_message_with_param(UiMessage("error.raw"), "detail", "refused to open " + std::string(url)));
    if (!app.system().open_url(std::string(url)))
        return fail(ui_message_with_param(UiMessage("error.raw"), "detail", "could not open " + std::string(url)));
    return {};
}

}  // namespace quillmar
