#pragma once
// Administrator rights: the test, the relaunch with the main panel open, the
// command that restarts elevated, and opening https links in the browser.

#include <chrono>
#include <string_view>

#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;

bool is_elevated(App& app);

// Starts this program again as administrator with "--settings". The shell's
// answer above 32 is success, 5 "error.elevateDeclined", any other
// "error.elevateFailed" {code}.
Result<void, UiMessage> relaunch_elevated(App& app);

inline constexpr std::chrono::milliseconds delayed_exit_pause{120};

// Relaunches and, on success, ends this instance shortly after on a thread
// of its own, so that the page still gets its answer.
Result<void, UiMessage> restart_elevated(App& app);
// Body of that thread: gives the new instance a moment, then exits with 0.
void delayed_exit(App& app);

// Only "https://" links (exact bytes) are handed to the system.
Result<void, UiMessage> open_external(App& app, std::string_view url);

}  // namespace quillmar
