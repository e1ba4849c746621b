#pragma once
// Starting and stopping a recording, the shortcut handler, the abort path of
// the capture, and the overlay's visibility and place.
//
// Threads: start, stop, the toggle command and the shortcut handler run on
// the main thread, one at a time. `fail_recording` runs on capture threads
// and `refresh_overlay` on any thread (window work is posted to the loop).

#include <optional>
#include <string>
#include <vector>

#include "ports/framework.h"
#include "ports/shortcuts.h"
#include "shell/app_state.h"
#include "shell/ui_message.h"

namespace quillmar {

class App;

inline constexpr const char* overlay_label = "overlay";
inline constexpr double overlay_width = 460;  // logical pixels
inline constexpr double overlay_height = 170;
inline constexpr double overlay_bottom_gap = 90;  // above the monitor's bottom edge

void start_recording(App& app);
void stop_recording(App& app);
// The "toggle_dictation" command; it answers JSON null.
void toggle_dictation(App& app);
// The global-shortcut handler (only one shortcut is ever registered).
void on_shortcut(App& app, const Shortcut& shortcut, ShortcutState state);
// Ends a recording that the capture could not keep going. When the user
// ended it first, only the message is shown; when a later recording has
// started meanwhile, only the log line is written.
void fail_recording(App& app, Flag& recording, RecordingToken& token, const UiMessage& message);
// True while this recording goes on: the shared flag is set and it is the
// flag of this recording.
bool recording_goes_on(const Flag& recording, const RecordingToken& token);
// Empties samples, chunk queue and texts, each under its own lock.
void reset_session_buffers(VoiceState& voice);

// Shows the overlay while recording or transcribing (when the user wants
// it), hides it otherwise.
void refresh_overlay(App& app);
// Moves the overlay to the bottom centre of the monitor under the cursor.
void place_overlay(App& app);

struct LogicalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

// The monitor holding the cursor, else the primary one, else none.
std::optional<Monitor> overlay_monitor(const std::optional<PhysicalPoint>& cursor,
                                       const std::vector<Monitor>& monitors,
                                       const std::optional<Monitor>& primary);
// The overlay's top-left corner on that monitor, in logical pixels.
LogicalPoint overlay_position(const Monitor& monitor);

}  // namespace quillmar
