#include "commands/autostart.h"

#include "shell/app.h"
#include "util/io.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

Result<ScheduleRun, UiMessage> run_schtasks(App& app, const std::vector<std::string>& arguments) {
    auto ran = app.system().run_process("schtasks", arguments);
    if (!ran) return fail(ui_message_with_detail("error.autostartCallFailed", IoError{ran.error()}));
    ScheduleRun run;
    run.success = ran->exit_code == 0;
    run.output = utf8_lossy(ran->stdout_bytes) + utf8_lossy(ran->stderr_bytes);
    return run;
}

bool task_missing(std::string_view output) {
    static const std::string not_found = to_lower_full("ERROR: The system cannot find the file specified");
    std::string lower = to_lower_full(output);
    return contains(lower, "does not exist") || contains(lower, "não existe") || contains(lower, not_found);
}

UiMessage schtasks_error(std::string_view output) {
    std::string joined;
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string trimmed = trim_unicode_space(line);
        if (!trimmed.empty()) {
            if (!joined.empty()) joined += ' ';
            joined += trimmed;
        }
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    if (joined.empty()) return UiMessage("error.autostartFailedSilently");
    return ui_message_with_param(UiMessage("error.raw"), "detail", joined);
}

std::vector<std::string> schtasks_create_arguments(const std::string& quoted_exe, bool admin) {
    std::vector<std::string> args = {"/Create", "/TN", autostart_task_name, "/TR", quoted_exe,
                                     "/SC",     "ONLOGON", "/F"};
    if (admin) {
        args.push_back("/RL");
        args.push_back("HIGHEST");
    }
    return args;
}

std::vector<std::string> schtasks_delete_arguments() {
    return {"/Delete", "/TN", autostart_task_name, "/F"};
}

std::vector<std::string> schtasks_query_arguments() {
    return {"/Query", "/TN", autostart_task_name, "/XML"};
}

namespace {

// Hosts with a log-on entry of their own (the Linux desktop) keep it there
// instead of in the Task Scheduler.
Result<void, UiMessage> set_native_autostart(App& app, bool enabled, bool admin) {
    auto exe = app.system().current_exe();
    if (!exe) return fail(ui_message_with_param(UiMessage("error.raw"), "detail", exe.error()));
    auto written = app.system().set_native_autostart(*exe, enabled, admin);
    if (written) return {};
    if (written.error().kind == AutostartError::Kind::needs_admin) return fail(UiMessage("error.autostartNeedsAdmin"));
    return fail(ui_message_with_param(UiMessage("error.raw"), "detail", written.error().detail));
}

AutostartStatus native_autostart_status(App& app) {
    auto enabled = app.system().native_autostart_enabled();
    if (enabled) return {*enabled, false, false};
    append_log("start-with-Windows query failed: " + trim_unicode_space(enabled.error()));
    return {false, false, true};
}

}  // namespace

Result<void, UiMessage> set_autostart(App& app, bool enabled, bool admin) {
    if (app.system().has_native_autostart()) return set_native_autostart(app, enabled, admin);
    if (!enabled) {
        auto run = run_schtasks(app, schtasks_delete_arguments());
        if (!run) return fail(std::move(run).error());
        if (run->success || task_missing(run->output)) return {};
        return fail(schtasks_error(run->output));
    }
    auto exe = app.system().current_exe();
    if (!exe) return fail(ui_message_with_param(UiMessage("error.raw"), "detail", exe.error()));
    auto run = run_schtasks(app, schtasks_create_arguments("\"" + path_text(*exe) + "\"", admin));
    if (!run) return fail(std::move(run).error());
    if (run->success) return {};
    std::string lower = to_lower_full(run->output);
    if (contains(lower, "denied") || contains(lower, "negado")) return fail(UiMessage("error.autostartNeedsAdmin"));
    return fail(schtasks_error(run->output));
}

AutostartStatus autostart_status(App& app) {
    if (app.system().has_native_autostart()) return native_autostart_status(app);
    auto run = run_schtasks(app, schtasks_query_arguments());
    if (!run) {
        append_log("could not query the start-with-Windows task: schtasks would not run");
        return {false, false, true};
    }
    if (run->success) return {true, contains(run->output, "HighestAvailable"), false};
    if (task_missing(run->output)) return {false, false, false};
    append_log("start-with-Windows query failed: " + trim_unicode_space(run->output));
    return {false, false, true};
}

std::string autostart_status_json(const AutostartStatus& status) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"enabled\":") + flag(status.enabled) + ",\"admin\":" + flag(status.admin) +
           ",\"unknown\":" + flag(status.unknown) + "}";
}

}  // namespace quillmar
