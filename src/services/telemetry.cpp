#include "services/telemetry.h"

#include <array>
#include <chrono>
#include <mutex>

#include "shell/app.h"
#include "stores/settings.h"
#include "util/base64.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"

namespace quillmar {

namespace {

// Serialises every read and write of the identity file in the process, so a
// second task on a first run finds the identity the first one saved.
std::mutex& identity_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Result<std::optional<std::string>> optional_text(const Record& record, std::size_t field) {
    if (!record.has(field)) return std::optional<std::string>{};
    const JsonNode& node = record.node(field);
    if (node.kind == JsonNode::Kind::null) return std::optional<std::string>{};
    if (auto error = check_type(node, FieldType::string)) return fail(std::move(*error));
    return std::optional<std::string>{node.text};
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
    if (value) append_json_quoted(out, *value);
    else out += "null";
}

// The identity of one file with its secret in the clear, and whether the file
// held it in the clear (so it must be rewritten protected).
struct StoredIdentity {
    Identity identity;
    bool clear_secret = false;
};

// What one identity file gave: its identity; or, for a sealed secret whose
// key store cannot be reached now, why (the file is then not unreadable:
// it holds an identity nobody may replace); or neither (missing, damaged).
struct IdentityRead {
    std::optional<StoredIdentity> stored;
    std::optional<std::string> locked;
};

IdentityRead read_identity_file(App& app, const fs::path& path) {
    auto text = read_file_text(path);
    if (!text) return {};
    auto parsed = parse_identity(*text);
    if (!parsed) return {};
    StoredIdentity stored{std::move(*parsed), false};
    if (is_clear_uuid_text(stored.identity.install_secret)) {
        stored.clear_secret = true;
        return {std::move(stored), std::nullopt};
    }
    auto sealed = base64_decode(stored.identity.install_secret);
    if (!sealed) return {};
    auto plain = app.system().unprotect_data(*sealed);
    if (!plain) {
        if (plain.error().kind == UnprotectError::Kind::unavailable) return {std::nullopt, plain.error().text};
        return {};
    }
    stored.identity.install_secret = std::move(*plain);
    return {std::move(stored), std::nullopt};
}

// Ends this load without touching the file; the log says so once.
std::string identity_locked(App& app, const std::string& why) {
    std::string text = "the identity secret cannot be opened now (" + why + ")";
    if (!app.identity_locked_logged.exchange(true))
        append_log("usage events: " + text + "; the identity file is left as it is and nothing is sent");
    return text;
}

Status save_identity_unlocked(App& app, const fs::path& path, const Identity& identity) {
    auto sealed = app.system().protect_data(identity.install_secret);
    if (!sealed) return fail(std::move(sealed).error());
    std::string text = identity_json(identity, base64_encode(*sealed));
    auto written = replace_file(path, with_extension(path, "json.tmp"), text);
    if (!written) return fail(std::move(written).error().text);
    return {};
}

TelemetryEvent make_event(App& app, const Identity& identity, std::string type, std::string id) {
    TelemetryEvent event;
    event.event_id = std::move(id);
    event.event_type = std::move(type);
    event.occurred_at = rfc3339_utc(std::chrono::system_clock::now());
    event.install_id = identity.install_id;
    event.install_secret = identity.install_secret;
    event.acquisition_id = identity.acquisition_id;
    event.app_version = app.context.version;
    return event;
}

bool telemetry_allowed(App& app) { return read_settings(app).telemetry_enabled; }

// Sends one once-only event unless it was reported; keeps its id stable
// across starts so the receiver can drop duplicates.
void send_once(App& app, const fs::path& path, Identity& identity, const char* type,
               std::optional<std::string> Identity::*event_id, bool Identity::*reported) {
    if (identity.*reported) return;
    if (!(identity.*event_id)) {
        auto id = new_uuid_v4(app.system());
        if (!id) return;
        identity.*event_id = std::move(*id);
    }
    if (!send_event(app, make_event(app, identity, type, *(identity.*event_id)))) return;
    identity.*reported = true;
    (void)save_identity(app, path, identity);
}

}  // namespace

Result<std::string> new_uuid_v4(System& system) {
    std::array<std::uint8_t, 16> bytes{};
    auto filled = system.random_bytes(bytes);
    if (!filled) return fail(std::move(filled).error());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool is_clear_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text)
        if (c != '-' && !is_hex_digit(c)) return false;
    return true;
}

Result<Identity> parse_identity(std::string_view text) {
    static constexpr FieldSpec fields[] = {
        {"install_id", FieldType::string, true},
        {"install_secret", FieldType::string, true},
        {"acquisition_id", FieldType::any, false},
        {"installation_event_id", FieldType::any, false},
        {"installation_reported", FieldType::boolean, false},
        {"first_open_event_id", FieldType::any, false},
        {"first_open_reported", FieldType::boolean, false},
    };
    auto node = parse_json(text);
    if (!node) return fail(std::move(node).error());
    auto record = read_record(*node, "Identity", fields);
    if (!record) return fail(std::move(record).error());
    Identity identity;
    identity.install_id = record->string(0);
    identity.install_secret = record->string(1);
    auto acquisition = optional_text(*record, 2);
    auto installation = optional_text(*record, 3);
    auto first_open = optional_text(*record, 5);
    for (auto* value : {&acquisition, &installation, &first_open})
        if (!*value) return fail(value->error());
    identity.acquisition_id = *acquisition;
    identity.installation_event_id = *installation;
    identity.first_open_event_id = *first_open;
    identity.installation_reported = record->has(4) && record->boolean(4);
    identity.first_open_reported = record->has(6) && record->boolean(6);
    return identity;
}

std::string identity_json(const Identity& identity, std::string_view stored_secret) {
    std::string out = "{\"install_id\":";
    append_json_quoted(out, identity.install_id);
    out += ",\"install_secret\":";
    append_json_quoted(out, stored_secret);
    out += ",\"acquisition_id\":";
    append_optional(out, identity.acquisition_id);
    out += ",\"installation_event_id\":";
    append_optional(out, identity.installation_event_id);
    out += ",\"installation_reported\":";
    out += identity.installation_reported ? "true" : "false";
    out += ",\"first_open_event_id\":";
    append_optional(out, identity.first_open_event_id);
    out += ",\"first_open_reported\":";
    out += identity.first_open_reported ? "true" : "false";
    out += "}";
    return out;
}

std::string telemetry_event_json(const TelemetryEvent& event) {
    std::string out = "{\"event_id\":";
    append_json_quoted(out, event.event_id);
    out += ",\"event_type\":";
    append_json_quoted(out, event.event_type);
    out += ",\"occurred_at\":";
    append_json_quoted(out, event.occurred_at);
    out += ",\"install_id\":";
    append_json_quoted(out, event.install_id);
    out += ",\"install_secret\":";
    append_json_quoted(out, event.install_secret);
    out += ",\"acquisition_id\":";
    append_optional(out, event.acquisition_id);
    out += ",\"app_version\":";
    append_json_quoted(out, event.app_version);
    out += ",\"platform\":";
    append_json_quoted(out, event.platform);
    if (event.duration_ms) out += ",\"metadata\":{\"duration_ms\":" + std::to_string(*event.duration_ms) + "}";
    out += "}";
    return out;
}

Result<std::pair<fs::path, Identity>> load_identity(App& app) {
    std::lock_guard lock(identity_mutex());
    auto folder = local_data_dir(app);
    if (!folder) return fail("no data directory: unknown local application-data folder");
    auto created = make_directories(*folder);
    if (!created) return fail(std::move(created).error().text);
    fs::path path = *folder / identity_file_name;

    auto current = read_identity_file(app, path);
    if (current.locked) return fail(identity_locked(app, *current.locked));
    if (auto& stored = current.stored) {
        if (stored->clear_secret) (void)save_identity_unlocked(app, path, stored->identity);
        return std::pair{path, std::move(stored->identity)};
    }
    if (auto earlier_root = app.system().env("LOCALAPPDATA")) {
        fs::path earlier = path_from_utf8(*earlier_root) / "Quillmar" / identity_file_name;
        auto read = read_identity_file(app, earlier);
        if (read.locked) return fail(identity_locked(app, *read.locked));
        if (auto& stored = read.stored) {
            auto saved = save_identity_unlocked(app, path, stored->identity);
            if (!saved) return fail(std::move(saved).error());
            return std::pair{path, std::move(stored->identity)};
        }
    }
    Identity fresh;
    for (std::string* field : {&fresh.install_id, &fresh.install_secret}) {
        auto id = new_uuid_v4(app.system());
        if (!id) return fail(std::move(id).error());
        *field = std::move(*id);
    }
    for (std::optional<std::string>* field : {&fresh.installation_event_id, &fresh.first_open_event_id}) {
        auto id = new_uuid_v4(app.system());
        if (!id) return fail(std::move(id).error());
        *field = std::move(*id);
    }
    auto saved = save_identity_unlocked(app, path, fresh);
    if (!saved) return fail(std::move(saved).error());
    return std::pair{path, std::move(fresh)};
}

Status save_identity(App& app, const fs::path& path, const Identity& identity) {
    std::lock_guard lock(identity_mutex());
    return save_identity_unlocked(app, path, identity);
}

bool send_event(App& app, const TelemetryEvent& event) {
    auto answer = app.ports.http.post_json(app.context.telemetry_host + "/api/telemetry",
                                           telemetry_event_json(event), std::chrono::seconds(4));
    return answer && answer->status >= 200 && answer->status <= 299;
}

void send_startup_telemetry(App& app) {
    if (!telemetry_allowed(app)) return;
    auto loaded = load_identity(app);
    if (!loaded) return;
    auto& [path, identity] = *loaded;
    send_once(app, path, identity, "installation_completed", &Identity::installation_event_id,
              &Identity::installation_reported);
    send_once(app, path, identity, "app_first_opened", &Identity::first_open_event_id,
              &Identity::first_open_reported);
    auto id = new_uuid_v4(app.system());
    if (!id) return;
    (void)send_event(app, make_event(app, identity, "app_opened", std::move(*id)));
}

void dictation_completed_task(App& app, std::uint64_t duration_ms) {
    if (!telemetry_allowed(app)) return;
    auto loaded = load_identity(app);
    if (!loaded) return;
    auto id = new_uuid_v4(app.system());
    if (!id) return;
    TelemetryEvent event = make_event(app, loaded->second, "dictation_completed", std::move(*id));
    event.duration_ms = duration_ms;
    (void)send_event(app, event);
}

void report_dictation_completed(App& app, std::uint64_t duration_ms) {
    app.tasks.spawn([&app, duration_ms] { dictation_completed_task(app, duration_ms); });
}

}  // namespace quillmar
