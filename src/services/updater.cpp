#include "services/updater.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <mutex>

#include "services/model.h"
#include "shell/app.h"
#include "shell/events.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/platform_names.h"
#include "util/text.h"
#include "util/threads.h"

namespace quillmar {

namespace {

constexpr std::chrono::milliseconds manifest_timeout{30000};
// A downloaded installer waits in a fresh folder of this name (+ 16 hex digits).
const std::string update_folder_prefix = "quillmar-update-";

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> number_part(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
    return std::stoull(std::string(text));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

Result<std::string> get_text(HttpClient& http, const std::string& url) {
    auto answer = get_manifest(http, {url, {}, manifest_timeout});
    if (answer.status && (*answer.status < 200 || *answer.status > 299))
        return fail(fill("{} answered {}", {url, http_status_text(*answer.status)}));
    if (answer.too_large) return fail(fill("could not fetch {}: {}", {url, manifest_too_large_text()}));
    if (!answer.transfer) return fail(fill("could not fetch {}: {}", {url, answer.transfer.error()}));
    return std::move(answer.body);
}

// The installer's file name: the address's last segment when it is a plain
// file name, else a name of our own.
std::string installer_name(const std::string& url) {
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file_name_problem(last) || last.find('%') != std::string_view::npos) return "quillmar-update";
    return std::string(last);
}

std::vector<std::string> installer_arguments(const std::string& install_mode) {
    if (install_mode == "passive") return {"/passive"};
    if (install_mode == "quiet") return {"/quiet"};
    return {};
}

Result<MinisignSignature> release_signature(const std::string& text) {
    std::string file_text = text;
    if (!starts_with(text, "untrusted comment:")) {
        auto decoded = base64_decode(trim_blanks(text));
        if (!decoded) return fail("the update signature is not Base64 text");
        file_text = std::move(*decoded);
    }
    auto signature = parse_minisign_signature(file_text);
    if (!signature) return fail("the update signature is not valid: " + signature.error());
    return signature;
}

// Why the authentic trusted comment of `signature` does not vouch for
// `release` as an update of `current`; none when it does.
std::optional<std::string> vouching_problem(const MinisignSignature& signature, const UpdateRelease& release,
                                            const SemanticVersion& current) {
    auto names = parse_signed_release(signature.trusted_comment);
    if (!names) return names.error();
    if (names->version != release.version)
        return fill("the update manifest offers {} but its signature was made for version {}",
                    {release.version, names->version});
    if (names->target != update_target())
        return fill("the update's signature was made for the target {}, not {}", {names->target, update_target()});
    auto version = parse_semantic_version(names->version);
    if (!version || compare_versions(*version, current) <= 0)
        return fill("the update's signature was made for version {}, which is not newer than this one",
                    {names->version});
    return std::nullopt;
}

struct ManifestHead {
    std::string version;
    std::optional<std::string> notes;
    const JsonNode* platforms = nullptr;
};

Result<ManifestHead> read_manifest_head(const JsonNode& node) {
    static constexpr FieldSpec fields[] = {
        {"version", FieldType::string, true},
        {"notes", FieldType::any, false},
        {"pub_date", FieldType::any, false},
        {"platforms", FieldType::any, true},
    };
    auto record = read_record(node, "UpdateManifest", fields, object_only);
    if (!record) return fail(std::move(record).error());
    ManifestHead head;
    head.version = record->string(0);
    if (record->has(1) && record->node(1).kind != JsonNode::Kind::null) {
        if (auto error = check_type(record->node(1), FieldType::string)) return fail(std::move(*error));
        head.notes = record->node(1).text;
    }
    if (record->node(3).kind != JsonNode::Kind::object) return fail("the update manifest has no platforms object");
    head.platforms = &record->node(3);
    return head;
}

Result<UpdateRelease> read_platform(const ManifestHead& head, std::string_view target) {
    static constexpr FieldSpec fields[] = {
        {"url", FieldType::string, true},
        {"signature", FieldType::string, true},
    };
    const JsonNode& platforms = *head.platforms;
    for (std::size_t i = 0; i < platforms.keys.size(); ++i) {
        if (platforms.keys[i] != target) continue;
        auto record = read_record(platforms.items[i], "UpdatePlatform", fields, object_only);
        if (!record) return fail(std::move(record).error());
        return UpdateRelease{head.version, head.notes, record->string(0), record->string(1)};
    }
    return fail(fill("the platform \"{}\" was not found in the update manifest", {target}));
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    SemanticVersion version;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    auto major = number_part(numbers[0]), minor = number_part(numbers[1]), patch = number_part(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A release ranks above its pre-releases.
    if (a.prerelease.empty() || b.prerelease.empty())
        return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto &x = a.prerelease[i], &y = b.prerelease[i];
        bool x_number = is_digits(x), y_number = is_digits(y);
        if (x_number && y_number) {
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (x_number != y_number) {
            return x_number ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

const char* update_target() { return update_platform_key; }

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view target) {
    auto node = parse_json(text);
    if (!node) return fail(std::move(node).error());
    auto head = read_manifest_head(*node);
    if (!head) return fail(std::move(head).error());
    return read_platform(*head, target);
}

Result<SignedRelease> parse_signed_release(std::string_view trusted_comment) {
    std::optional<std::string> version, target;
    std::string_view rest = trusted_comment;
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \t");
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        for (auto [prefix, slot] : {std::pair{std::string_view("version:"), &version},
                                    std::pair{std::string_view("target:"), &target}}) {
            if (!starts_with(word, prefix)) continue;
            if (*slot) return fail(fill("the update's signature names its {} twice", {prefix.substr(0, prefix.size() - 1)}));
            *slot = std::string(word.substr(prefix.size()));
        }
    }
    if (!version || !target || version->empty() || target->empty())
        return fail(fill("the update's signature does not name the version and target it was made for "
                         "(trusted comment {})",
                         {debug_quote(std::string(trusted_comment))}));
    return SignedRelease{std::move(*version), std::move(*target)};
}

Result<Updater> Updater::build(App& app) {
    const UpdaterConfig& config = app.context.updater;
    if (config.endpoints.empty()) return fail("no update endpoints are configured");
    auto key_file = base64_decode(trim_blanks(config.pubkey));
    if (!key_file) return fail("the updater's public key is not Base64 text");
    auto key = parse_minisign_public_key(*key_file);
    if (!key) return fail("the updater's public key is not valid: " + key.error());
    auto current = parse_semantic_version(app.context.version);
    if (!current) return fail("the running version is not a semantic version: " + app.context.version);
    return Updater(app, config, *key, *current);
}

Result<std::optional<UpdateRelease>> Updater::check() {
    std::string last_error = "no update endpoint answered";
    for (const auto& endpoint : config_.endpoints) {
        auto text = get_text(app_->ports.http, endpoint);
        if (!text) {
            last_error = text.error();
            continue;
        }
        auto node = parse_json(*text);
        if (!node) {
            last_error = "the update manifest of " + endpoint + " is not valid: " + node.error();
            continue;
        }
        auto head = read_manifest_head(*node);
        if (!head) {
            last_error = "the update manifest of " + endpoint + " is not valid: " + head.error();
            continue;
        }
        auto offered = parse_semantic_version(head->version);
        if (!offered) return fail("the update manifest's version is not a semantic version: " + head->version);
        if (compare_versions(*offered, current_) <= 0) return std::optional<UpdateRelease>{};
        auto release = read_platform(*head, update_target());
        if (!release) return fail(std::move(release).error());
        // Only an authentic comment can refuse the offer here; a signature
        // that is not the key owner's fails the install, before anything runs.
        auto signature = release_signature(release->signature);
        if (signature && verify_minisign_trusted_comment(key_, *signature))
            if (auto problem = vouching_problem(*signature, *release, current_))
                return fail("refused the update of " + endpoint + ": " + *problem);
        return std::optional<UpdateRelease>{std::move(*release)};
    }
    return fail(last_error);
}

Status Updater::download_and_install(const UpdateRelease& release, const ChunkCallback& on_chunk,
                                     const std::function<void()>& on_finished) {
    auto signature = release_signature(release.signature);
    if (!signature) return fail(std::move(signature).error());
    if (signature->key_id != key_.key_id)
        return fail("the update was signed with a different key than the configured one");
    if (auto authentic = verify_minisign_trusted_comment(key_, *signature); !authentic)
        return fail("the update's signature was refused: " + authentic.error());
    if (auto problem = vouching_problem(*signature, release, current_)) return fail(*problem);

    std::uint8_t random[8];
    if (auto filled = app_->system().random_bytes(random); !filled) return fail(filled.error());
    // A fresh folder of our own, so nobody can swap the file between check and start.
    fs::path folder = app_->system().temp_dir() /
                      (update_folder_prefix + hex_lower({reinterpret_cast<const char*>(random), sizeof random}));
    std::error_code code;
    fs::create_directories(folder.parent_path(), code);
    if (!fs::create_directory(folder, code) || code)
        return fail(code ? io_error_text(code) : "the update folder already exists");
    auto cleanup = [&] { fs::remove_all(folder, code); };
    fs::path installer = folder / installer_name(release.url);

    std::ofstream out;
    std::optional<std::string> failure;
    std::optional<std::uint64_t> total;
    auto got = app_->ports.http.get(
        {release.url, {}, {}},
        [&](const HttpResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
                failure = "Download request failed with status: " + http_status_text(head.status);
                return false;
            }
            total = head.content_length;
            errno = 0;
            out.open(installer, std::ios::binary | std::ios::trunc);
            if (!out) {
                failure = last_io_error().text;
                return false;
            }
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            errno = 0;
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            if (!out) {
                failure = last_io_error().text;
                return false;
            }
            on_chunk(chunk.size(), total);
            return true;
        });
    if (out.is_open()) {
        out.close();
        if (out.fail() && !failure) failure = "the update could not be written";
    }
    if (!failure && !got) failure = got.error();
    if (failure) {
        cleanup();
        return fail(*failure);
    }
    on_finished();

    // Nothing unverified is ever started.
    if (auto verified = verify_minisign_file(key_, *signature, installer); !verified) {
        cleanup();
        return fail("the update's signature was refused: " + verified.error());
    }
    auto launched = app_->system().launch_installer(installer, installer_arguments(config_.install_mode));
    if (!launched) {
        cleanup();
        return fail("the installer could not be started: " + launched.error());
    }
    return {};
}

UiMessage updater_error_message(std::string code, std::string_view error) {
    return ui_message_with_param(UiMessage(std::move(code)), "detail", std::string(error));
}

UpdateOutcome run_update_check(App& app, bool manual) {
    if (app_state(app).voice->recording->load()) return std::optional<std::string>{};
    auto updater = Updater::build(app);
    if (!updater) return fail(updater_error_message("error.updaterUnavailable", updater.error()));

    static constexpr std::chrono::milliseconds waits[] = {std::chrono::milliseconds(400),
                                                          std::chrono::milliseconds(1200)};
    std::optional<UpdateRelease> release;
    for (int attempt = 1;; ++attempt) {
        auto checked = updater->check();
        if (checked) {
            release = std::move(*checked);
            break;
        }
        if (attempt == 3) {
            append_log("update check failed after retries: " + debug_quote(checked.error()));
            return fail(UiMessage("error.updateCheckRetry"));
        }
        auto wait = waits[attempt - 1];
        append_log(fill("update check attempt {} failed; retrying in {} ms",
                        {to_text(attempt), to_text(static_cast<std::int64_t>(wait.count()))}));
        app.emit(events::update_status, ui_message_to_json(UiMessage("update.retrying")));
        sleep_for_real(wait);
    }
    if (!release) {
        if (manual) app.emit(events::update_status, ui_message_to_json(UiMessage("update.upToDate")));
        return std::optional<std::string>{};
    }

    auto& started = app.started_installer;
    {
        auto lock = started.lock();
        if (*lock) return *lock;
    }
    std::string info = "{\"version\":" + json_quote(release->version) + ",\"notes\":" +
                       (release->notes ? json_quote(*release->notes) : "null") + "}";
    app.emit(events::update_found, info);
    // Two runs never install at once, and none after an installer started.
    auto lock = started.lock();
    if (*lock) return *lock;
    std::uint64_t received = 0;
    auto installed = updater->download_and_install(
        *release,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            received += length;
            double value = total ? std::round(static_cast<double>(received) / static_cast<double>(*total) * 100.0) : 0.0;
            app.emit(events::update_progress, Json(value).dump());
        },
        [] {});
    if (!installed) return fail(updater_error_message("error.updateInstallFailed", installed.error()));
    *lock = release->version;
    // The installer replaces this program: end it.
    app.framework().exit(0);
    return std::optional<std::string>{release->version};
}

UpdateOutcome check_update(App& app) { return run_update_check(app, true); }

void remove_update_leftovers(App& app) {
    // Not while another run downloads into a folder of its own.
    auto lock = app.started_installer.lock();
    std::error_code code;
    for (fs::directory_iterator it(app.system().temp_dir(), code), end; !code && it != end; it.increment(code)) {
        if (!starts_with(path_text(it->path().filename()), update_folder_prefix)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);  // an installer still running keeps its folder until next time
    }
}

void run_periodic_updates(App& app, const UpdateSchedule& schedule) {
    // The waits end early when the app's task runner stops (the program is quitting).
    if (!app.tasks.pause(schedule.first_wait)) return;
    // By now the installer that started this copy has ended.
    remove_update_leftovers(app);
    for (int round = 0; !schedule.rounds || round < *schedule.rounds; ++round) {
        auto checked = run_update_check(app, false);
        if (!checked) {
            append_log("update check failed: " + ui_message_debug(checked.error()));
            app.emit(events::update_error, ui_message_to_json(checked.error()));
        }
        auto model = ensure_model(app);
        if (!model) append_log("periodic model revalidation: " + ui_message_debug(model.error()));
        if (!app.tasks.pause(schedule.period)) return;
    }
}

void periodic_update_task(App& app) { run_periodic_updates(app, UpdateSchedule{}); }

}  // namespace quillmar
