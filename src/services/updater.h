#pragma once
// Self-update: our updater reads the update manifest from the configured
// endpoints ({"version", "notes", "pub_date", "platforms": {target: {"url",
// "signature"}}}), compares semantic versions with the running one,
// downloads the package, verifies its minisign signature against the
// configured key and only then hands it to the host to start. The manifest
// itself is not signed, so the signature's trusted comment names what was
// signed ("version:X.Y.Z target:windows-x86_64" among its words, written by
// scripts/make-update-manifest.py): a release is taken only when that
// version is the manifest's and newer than the running one, and the target
// is this build's, so an old signed installer cannot be offered as new. On top of it
// the update check with its retries, the "check_update" body and the
// periodic task.
//
// Threads: everything blocks; run it on the task runner. Installs are
// serialised in the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "services/minisign.h"
#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;
class HttpClient;
class System;

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;
};
// "1.2.3", "v1.2.3-beta.2+build": none when not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Negative, zero or positive, by semantic-version precedence.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // the ".minisig" text
};

// The manifest key of this build's platform ("linux-x86_64", "windows-x86_64").
const char* update_target();

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view target);

// What a signature's trusted comment says it was made for: its "version:"
// and "target:" words (separated by blanks), each exactly once.
struct SignedRelease {
    std::string version;
    std::string target;
};
Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

class Updater {
public:
    using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

    static Result<Updater> build(App& app);

    // None when no newer release is offered.
    Result<std::optional<UpdateRelease>> check();
    // Downloads, verifies and hands the package to the host.
    Status download_and_install(const UpdateRelease& release, const ChunkCallback& on_chunk,
                                const std::function<void()>& on_finished);

private:
    Updater(App& app, UpdaterConfig config, MinisignPublicKey key, SemanticVersion current)
        : app_(&app), config_(std::move(config)), key_(key), current_(std::move(current)) {}

    App* app_;
    UpdaterConfig config_;
    MinisignPublicKey key_;
    SemanticVersion current_;
};

using UpdateOutcome = Result<std::optional<std::string>, UiMessage>;

UiMessage updater_error_message(std::string code, std::string_view error);

// The check with up to three attempts; installs a found update at once.
UpdateOutcome run_update_check(App& app, bool manual);
// Body of the "check_update" command: null, the version, or the rejection.
UpdateOutcome check_update(App& app);

struct UpdateSchedule {
    std::chrono::milliseconds first_wait{25000};
    std::chrono::milliseconds period{21600000};
    std::optional<int> rounds;  // none: forever
};
// Removes the folders that earlier installs left in the temporary folder.
void remove_update_leftovers(App& app);
// Waits, then removes earlier installs' folders, checks for an update and
// the model, again and again.
void run_periodic_updates(App& app, const UpdateSchedule& schedule);
void periodic_update_task(App& app);

}  // namespace quillmar
