#pragma once
// Names of the events the back end sends to every page. The payload of each
// is JSON; the pages' listeners use the same names.

namespace quillmar::events {

inline constexpr const char* level = "level";                    // number in [0, 1], or null
inline constexpr const char* recording = "recording";            // boolean
inline constexpr const char* transcribing = "transcribing";      // boolean
inline constexpr const char* partial = "partial";                // text
inline constexpr const char* progress = "progress";              // number of chunk texts so far
inline constexpr const char* typed = "typed";                    // text
inline constexpr const char* empty = "empty";                    // null
inline constexpr const char* error = "error";                    // array of UiMessage
inline constexpr const char* shortcut = "shortcut";              // UiMessage or null
inline constexpr const char* model_status = "model-status";      // UiMessage
inline constexpr const char* model_progress = "model-progress";  // number
inline constexpr const char* model_error = "model-error";        // UiMessage
inline constexpr const char* update_status = "update-status";    // UiMessage
inline constexpr const char* update_found = "update-found";      // {"version": text, "notes": text or null}
inline constexpr const char* update_progress = "update-progress";  // number
inline constexpr const char* update_error = "update-error";      // UiMessage

}  // namespace quillmar::events
