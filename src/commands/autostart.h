#pragma once
// Start with Windows: the Task Scheduler task "Quillmar", run at log-on,
// driven through the "schtasks" tool. The task itself is the only state.

#include <string>
#include <string_view>
#include <vector>

#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;

inline constexpr const char* autostart_task_name = "Quillmar";

struct ScheduleRun {
    bool success = false;  // the tool's exit code was 0
    std::string output;    // standard output, then standard error, both lossy UTF-8
};

// Runs "schtasks" to its end; a failure to start, read or wait for it is
// "error.autostartCallFailed" {detail}.
Result<ScheduleRun, UiMessage> run_schtasks(App& app, const std::vector<std::string>& arguments);

// The tool's "no such task" answers, English or Portuguese, in any letter case.
bool task_missing(std::string_view output);
// The output's non-blank lines, trimmed and joined with one space, as
// "error.raw" {detail}; "error.autostartFailedSilently" when nothing is left.
UiMessage schtasks_error(std::string_view output);

std::vector<std::string> schtasks_create_arguments(const std::string& quoted_exe, bool admin);
std::vector<std::string> schtasks_delete_arguments();
std::vector<std::string> schtasks_query_arguments();

// Creates (enabled) or removes the task; a missing task counts as removed.
Result<void, UiMessage> set_autostart(App& app, bool enabled, bool admin);

struct AutostartStatus {
    bool enabled = false;
    bool admin = false;
    bool unknown = false;
    bool operator==(const AutostartStatus&) const = default;
};

// Never fails: a tool that will not run or answers an error gives unknown.
AutostartStatus autostart_status(App& app);
// {"enabled":…,"admin":…,"unknown":…}
std::string autostart_status_json(const AutostartStatus& status);

}  // namespace quillmar
