#pragma once
// Usage events to the maker's telemetry endpoint, when the user allows it:
// installation, first open, each start and each delivered dictation. Every
// event carries the per-install identity of "analytics.json". Nothing here
// is ever shown; an event that cannot be sent is dropped (the two once-only
// events go again at the next start). The one log line: a sealed identity
// secret whose key store cannot be reached now (a locked keyring) leaves the
// file as it is and sends nothing, rather than replacing the identity.
//
// Threads: the tasks run on the app's task runner; every read and write of
// the identity file happens under one process-wide lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace quillmar {

class App;
class System;

struct Identity {
    std::string install_id;
    std::string install_secret;  // always the clear UUID text in memory
    std::optional<std::string> acquisition_id;
    std::optional<std::string> installation_event_id;
    bool installation_reported = false;
    std::optional<std::string> first_open_event_id;
    bool first_open_reported = false;

    bool operator==(const Identity&) const = default;
};

struct TelemetryEvent {
    std::string event_id;
    std::string event_type;
    std::string occurred_at;
    std::string install_id;
    std::string install_secret;
    std::optional<std::string> acquisition_id;
    std::string app_version;
    std::string platform = "windows";
    std::optional<std::uint64_t> duration_ms;  // "metadata", dictations only
};

inline constexpr const char* identity_file_name = "analytics.json";

// Lower-case hyphenated UUID version 4 from the system random source.
Result<std::string> new_uuid_v4(System& system);
// The 36-character clear form of a UUID (hexadecimal digits and hyphens).
bool is_clear_uuid_text(std::string_view text);

// Reads the file's text; "install_secret" comes back exactly as stored.
Result<Identity> parse_identity(std::string_view text);
// The compact file text with the given secret text in place.
std::string identity_json(const Identity& identity, std::string_view stored_secret);
std::string telemetry_event_json(const TelemetryEvent& event);

// The identity file's path and its identity (made and saved when missing).
Result<std::pair<std::filesystem::path, Identity>> load_identity(App& app);
// Writes the identity with its secret protected, replacing the file atomically.
Status save_identity(App& app, const std::filesystem::path& path, const Identity& identity);

// True only for a 2xx answer to the POST.
bool send_event(App& app, const TelemetryEvent& event);

// Task bodies (blocking; run them on the task runner).
void send_startup_telemetry(App& app);
void dictation_completed_task(App& app, std::uint64_t duration_ms);
// Spawns the dictation task for a delivered text; does not wait.
void report_dictation_completed(App& app, std::uint64_t duration_ms);

}  // namespace quillmar
