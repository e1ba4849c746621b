#pragma once
// The managed copy of the speech model: a manifest of the model files with
// their SHA-256 digests from the storage host of the first update endpoint,
// every present file re-hashed, missing or damaged ones downloaded (resumed
// from ".part" files) and verified, the state reported to the pages through
// "model-status" and "model-progress".
//
// Threads: `ensure_model` blocks; run it on the task runner. One check runs
// at a time in the process: a second caller waits for the running one and
// then runs its own.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "ports/http.h"
#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;
class Sha256;

struct ManifestFile {
    std::string name;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::vector<ManifestFile> files;
};

// The most a manifest (the model's or the update's) may be; real ones are
// far smaller, and a server that sends more is not sending a manifest.
inline constexpr std::uint64_t manifest_size_limit = 4 * 1024 * 1024;
// "the manifest is larger than 4194304 bytes"
std::string manifest_too_large_text();

// What a GET of a manifest brought: the status of its head (none when no
// head came), the body of a 2xx answer, read whole up to
// manifest_size_limit, whether it was larger (announced or received: the
// transfer then ends early), and how the transfer ended.
struct ManifestAnswer {
    std::optional<int> status;
    std::string body;
    bool too_large = false;
    Status transfer;
};
ManifestAnswer get_manifest(HttpClient& http, const HttpGet& request);

// The record rules of the JSON reader, then every name must be a plain file
// name (it becomes a path in the model folder and part of an address).
Result<Manifest> parse_manifest(std::string_view text);
// Why `name` is not a plain file name; none when it is one.
std::optional<std::string> file_name_problem(std::string_view name);

// The first update endpoint without its "/quillmar/latest.json" ending.
Result<std::string, UiMessage> model_base_address(const UpdaterConfig& updater);
// "encoder.int8.onnx" -> "encoder.int8.part"; "name" -> "name.part".
std::filesystem::path download_path(const std::filesystem::path& final_path);

// The file's SHA-256 as 64 lower-case hexadecimal digits, or the I/O error text.
Result<std::string> sha256_file(const std::filesystem::path& path);
// Feeds the rest of `file` into `state` in reads of 8192 bytes; the byte count.
Result<std::uint64_t> hash_file_into(std::istream& file, Sha256& state);

UiMessage http_error_message(std::string code, std::string_view client_error);
UiMessage ui_message_with_file(std::string code, std::string_view file_name);
void emit_model_progress(App& app, double percentage);

// The next required model file from index `next` on whose metadata cannot
// be read in `folder` (a directory of that name counts as present).
std::optional<std::string> next_missing_model_file(const std::filesystem::path& folder, std::size_t& next);
// All of them, in their table order.
std::vector<std::string> missing_model_files(const std::filesystem::path& folder);

Result<void, UiMessage> ensure_model(App& app);
// Start-up task: the check, then the recogniser preload; failures are logged
// and sent as "model-error".
void startup_model_task(App& app);
// Body of the "download_model" command: the check, then the preload. The
// caller answers null on success or rejects with the message.
Result<void, UiMessage> download_model(App& app);

}  // namespace quillmar
