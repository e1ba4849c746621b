#pragma once
// The application that will receive the dictated text: its display name and
// its icon as a PNG data address, for the overlay. Never fails: whatever
// cannot be read is the empty string, and nothing is logged.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quillmar {

class App;
struct IconPixels;

struct FocusedApp {
    std::string icon;  // "data:image/png;base64,…" or ""
    std::string name;
    bool operator==(const FocusedApp&) const = default;
};

// The last answer, keyed by the executable path. The lock is held through a
// whole computation.
struct FocusedAppCache {
    std::mutex mutex;
    std::optional<std::string> path;
    FocusedApp answer;
};

// The process-wide cache the command uses.
FocusedAppCache& focused_app_cache();

FocusedApp focused_app_info(App& app);
FocusedApp focused_app_info(App& app, FocusedAppCache& cache);
// {"icon":…,"name":…}
std::string focused_app_json(const FocusedApp& info);

// The file stem with its first character upper-cased ("notepad.exe" ->
// "Notepad", "ß.exe" -> "SS", ".hidden" -> ".hidden").
std::string display_name(const std::filesystem::path& executable);

// An icon without an alpha channel of its own (every alpha byte 0) takes its
// alpha from the mask: opaque where the mask is black, clear elsewhere; with
// no readable mask it is opaque throughout.
void apply_icon_mask(IconPixels& icon);

}  // namespace quillmar
