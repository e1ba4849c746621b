#include "services/model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "shell/app.h"
#include "shell/events.h"
#include "util/digest.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/threads.h"
#include "voice/recognizer.h"

namespace quillmar {

namespace {

constexpr std::string_view endpoint_ending = "/quillmar/latest.json";

// The managed folder and its ".part" files belong to one check at a time.
std::mutex& check_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string errno_text() { return last_io_error().text; }

bool has_metadata(const fs::path& path) {
    std::error_code code;
    auto status = fs::status(path, code);
    return !code && fs::exists(status);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

UiMessage detail_message(std::string code, std::string detail) {
    return ui_message_with_param(UiMessage(std::move(code)), "detail", std::move(detail));
}

void emit_status(App& app, const UiMessage& message) {
    app.emit(events::model_status, ui_message_to_json(message));
}

void emit_ready(App& app) { emit_status(app, UiMessage("model.status.ready")); }

double percentage(std::uint64_t done, std::uint64_t total) {
    // std::min keeps 100 when the quotient is infinite or not a number (total 0).
    return std::min(100.0, static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

Result<ManifestFile> read_manifest_file(const JsonNode& node) {
    static constexpr FieldSpec fields[] = {
        {"name", FieldType::string, true},
        {"sha256", FieldType::string, true},
        {"size", FieldType::u64, true},
    };
    auto record = read_record(node, "ManifestFile", fields);
    if (!record) return fail(std::move(record).error());
    return ManifestFile{record->string(0), record->string(1), record->u64(2)};
}

// Streams one queued file into its ".part" file and moves it into place.
class FileDownload {
public:
    FileDownload(App& app, const ManifestFile& entry, const std::string& base, const fs::path& folder,
                 std::uint64_t& finished, std::uint64_t total)
        : app_(app), entry_(entry), finished_(finished), total_(total) {
        url_ = base + "/quillmar/models/" + entry.name;
        final_path_ = folder / entry.name;
        part_path_ = download_path(final_path_);
    }

    Result<void, UiMessage> run() {
        std::error_code code;
        if (has_metadata(part_path_)) {
            auto length = fs::file_size(part_path_, code);
            if (!code) offset_ = length;
        }
        HttpGet request{url_, {}, {}};
        if (offset_ > 0) request.headers.emplace_back("Range", "bytes=" + to_text(offset_) + "-");
        auto got = app_.ports.http.get(
            request, [this](const HttpResponseHead& head) { return on_head(head); },
            [this](std::span<const std::uint8_t> chunk) { return on_chunk(chunk); });
        std::optional<std::string> close_error;
        if (out_.is_open()) {
            errno = 0;
            out_.close();
            if (out_.fail()) close_error = errno_text();
        }
        if (failure_) return fail(std::move(*failure_));
        if (!answered_) return fail(detail_message("error.modelDownloadFailed",
                                                   fill("could not download {}: {}", {url_, got.ok() ? "" : got.error()})));
        if (complete_part_) return finish_complete_part();
        if (!got) return fail(http_error_message("error.modelDownloadFailed", got.error()));
        if (close_error) return fail(detail_message("error.modelDownloadFailed", *close_error));
        return finish_stream();
    }

private:
    bool on_head(const HttpResponseHead& head) {
        answered_ = true;
        if (head.status == 416 && offset_ > 0) {
            complete_part_ = true;
            return false;
        }
        if (head.status == 206 && offset_ > 0) {
            state_.reset();
            errno = 0;
            std::ifstream old_bytes(part_path_, std::ios::binary);
            if (!old_bytes) return stop(errno_text());
            auto hashed = hash_file_into(old_bytes, state_);
            if (!hashed) return stop(hashed.error());
            this_file_ = offset_;
            errno = 0;
            out_.open(part_path_, std::ios::binary | std::ios::app);
            if (!out_) return stop(errno_text());
            return true;
        }
        if (is_success(head.status)) {
            state_.reset();
            errno = 0;
            out_.open(part_path_, std::ios::binary | std::ios::trunc);
            if (!out_) return stop(errno_text());
            this_file_ = 0;
            return true;
        }
        return stop(fill("{} answered {}", {url_, http_status_text(head.status)}));
    }

    bool on_chunk(std::span<const std::uint8_t> chunk) {
        errno = 0;
        out_.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        if (!out_) return stop(errno_text());
        state_.update(chunk);
        this_file_ += chunk.size();
        emit_model_progress(app_, percentage(finished_ + this_file_, total_));
        return true;
    }

    bool stop(std::string detail) {
        failure_ = detail_message("error.modelDownloadFailed", std::move(detail));
        return false;
    }

    Result<void, UiMessage> corrupted() {
        std::error_code ignored;
        fs::remove(part_path_, ignored);
        return fail(ui_message_with_file("error.modelCorrupted", path_text(final_path_.filename())));
    }

    Result<void, UiMessage> move_into_place() {
        auto moved = rename_file(part_path_, final_path_);
        if (!moved) return fail(detail_message("error.modelDownloadFailed", moved.error().text));
        return {};
    }

    // 416 to a range request: the ".part" file may already hold the whole file.
    Result<void, UiMessage> finish_complete_part() {
        auto digest = sha256_file(part_path_);
        if (!digest || *digest != entry_.sha256) return corrupted();
        if (auto moved = move_into_place(); !moved) return moved;
        emit_model_progress(app_, percentage(finished_ + offset_, total_));
        finished_ += offset_;
        return {};
    }

    Result<void, UiMessage> finish_stream() {
        if (state_.finish_hex() != entry_.sha256) return corrupted();
        if (auto moved = move_into_place(); !moved) return moved;
        finished_ += this_file_;
        return {};
    }

    App& app_;
    const ManifestFile& entry_;
    std::uint64_t& finished_;
    std::uint64_t total_;
    std::string url_;
    fs::path final_path_;
    fs::path part_path_;
    std::uint64_t offset_ = 0;
    std::uint64_t this_file_ = 0;
    Sha256 state_;
    std::ofstream out_;
    std::optional<UiMessage> failure_;
    bool answered_ = false;
    bool complete_part_ = false;
};

void start_preload(App& app) {
    auto voice = app_state(app).voice;
    auto started = spawn_detached("model-loader", [&app, voice] { preload_recognizer(app, voice); });
    if (!started) append_log("model preload thread could not start: " + started.error());
}

}  // namespace

namespace {

// Windows opens a device, not a file, for these names with any extension
// ("nul.txt" too); the manifest names files on every platform.
bool is_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (auto device : devices)
        if (stem == device) return true;
    if (stem.size() < 4 || (stem.rfind("com", 0) != 0 && stem.rfind("lpt", 0) != 0)) return false;
    std::string_view number = std::string_view(stem).substr(3);
    // The superscript digits one to three (UTF-8) name ports as well.
    static constexpr std::string_view superscripts[] = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    for (auto digit : superscripts)
        if (number == digit) return true;
    return number.size() == 1 && number[0] >= '0' && number[0] <= '9';
}

}  // namespace

std::string manifest_too_large_text() {
    return "the manifest is larger than " + to_text(manifest_size_limit) + " bytes";
}

ManifestAnswer get_manifest(HttpClient& http, const HttpGet& request) {
    ManifestAnswer answer;
    answer.transfer = http.get(
        request,
        [&](const HttpResponseHead& head) {
            answer.status = head.status;
            if (is_success(head.status) && head.content_length && *head.content_length > manifest_size_limit)
                answer.too_large = true;
            return is_success(head.status) && !answer.too_large;
        },
        [&](std::span<const std::uint8_t> chunk) {
            if (answer.body.size() + chunk.size() > manifest_size_limit) {
                answer.too_large = true;
                return false;
            }
            answer.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        });
    return answer;
}

std::optional<std::string> file_name_problem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "the name refers to a folder";
    for (char c : name) {
        if (c == '/' || c == '\\') return "the name holds a path separator";
        if (c == ':') return "the name holds a drive or stream separator";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the name holds a control character";
        if (std::string_view("<>\"|?*").find(c) != std::string_view::npos)
            return "the name holds a character Windows refuses in file names";
    }
    // Windows drops them, so "a." would be the file "a".
    if (name.back() == '.' || name.back() == ' ') return "the name ends in a dot or a space";
    if (is_device_name(name)) return "the name is a device name";
    return std::nullopt;
}

Result<Manifest> parse_manifest(std::string_view text) {
    static constexpr FieldSpec fields[] = {{"files", FieldType::any, true}};
    auto node = parse_json(text);
    if (!node) return fail(std::move(node).error());
    auto record = read_record(*node, "Manifest", fields);
    if (!record) return fail(std::move(record).error());
    const JsonNode& files = record->node(0);
    if (files.kind != JsonNode::Kind::array) return fail(*check_type(files, FieldType::string_array));
    Manifest manifest;
    for (const auto& item : files.items) {
        auto file = read_manifest_file(item);
        if (!file) return fail(std::move(file).error());
        if (auto problem = file_name_problem(file->name))
            return fail(fill("file name {} is not a plain file name: {}", {debug_quote(file->name), *problem}));
        manifest.files.push_back(std::move(*file));
    }
    return manifest;
}

Result<std::string, UiMessage> model_base_address(const UpdaterConfig& updater) {
    if (updater.endpoints.empty()) return fail(UiMessage("error.updaterNotConfigured"));
    const std::string& endpoint = updater.endpoints.front();
    if (!ends_with(endpoint, endpoint_ending))
        return fail(detail_message("error.updaterUnavailable",
                                   fill("endpoint in an unexpected format: {}", {endpoint})));
    return endpoint.substr(0, endpoint.size() - endpoint_ending.size());
}

fs::path download_path(const fs::path& final_path) {
    if (!final_path.has_extension()) {
        fs::path out = final_path;
        out += ".part";
        return out;
    }
    return with_extension(final_path, "part");
}

Result<std::uint64_t> hash_file_into(std::istream& file, Sha256& state) {
    char buffer[8192];
    std::uint64_t total = 0;
    while (true) {
        errno = 0;
        file.read(buffer, sizeof buffer);
        std::streamsize got = file.gcount();
        if (got > 0) {
            state.update(std::string_view(buffer, static_cast<std::size_t>(got)));
            total += static_cast<std::uint64_t>(got);
        }
        if (file.eof()) return total;
        if (!file) return fail(errno_text());
    }
}

Result<std::string> sha256_file(const fs::path& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(errno_text());
    // Large reads go straight to the caller's buffer, past the stream's own.
    std::vector<char> buffer(1 << 20);
    Sha256 state;
    while (true) {
        errno = 0;
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize got = file.gcount();
        if (got > 0) state.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (file.eof()) break;
        if (!file) return fail(errno == 0 ? std::string("read failed") : errno_text());
    }
    return state.finish_hex();
}

UiMessage http_error_message(std::string code, std::string_view client_error) {
    return detail_message(std::move(code), std::string(client_error));
}

UiMessage ui_message_with_file(std::string code, std::string_view file_name) {
    return ui_message_with_param(UiMessage(std::move(code)), "file", std::string(file_name));
}

void emit_model_progress(App& app, double value) { app.emit(events::model_progress, Json(value).dump()); }

std::optional<std::string> next_missing_model_file(const fs::path& folder, std::size_t& next) {
    constexpr std::size_t count = std::size(model_file_names);
    while (next < count) {
        const char* name = model_file_names[next++];
        if (!has_metadata(folder / name)) return std::string(name);
    }
    return std::nullopt;
}

std::vector<std::string> missing_model_files(const fs::path& folder) {
    std::vector<std::string> missing;
    std::size_t next = 0;
    while (auto name = next_missing_model_file(folder, next)) missing.push_back(std::move(*name));
    return missing;
}

namespace {

// The manifest at `base`, read whole up to its size limit; each failure as
// the message the panel shows.
Result<Manifest, UiMessage> fetch_manifest(App& app, const std::string& base) {
    auto answer = get_manifest(app.ports.http, {base + "/quillmar/models/manifest.json", {}, {}});
    if (answer.too_large)
        return fail(detail_message("error.modelManifestInvalid", manifest_too_large_text()));
    if (!answer.status)
        return fail(detail_message(
            "error.modelDownloadFailed",
            fill("no network to fetch the model: {}", {answer.transfer.ok() ? "" : answer.transfer.error()})));
    if (!is_success(*answer.status))
        return fail(detail_message("error.modelManifestInvalid",
                                   fill("the manifest answered {}", {http_status_text(*answer.status)})));
    if (!answer.transfer) return fail(http_error_message("error.modelManifestInvalid", answer.transfer.error()));
    auto parsed = parse_manifest(answer.body);
    if (!parsed)
        return fail(http_error_message("error.modelManifestInvalid", "error decoding response body: " + parsed.error()));
    return std::move(*parsed);
}

// The manifest's files that `folder` lacks or holds with another digest,
// in the manifest's order; `total` becomes the sum of their sizes.
std::vector<ManifestFile> files_to_download(const fs::path& folder, const Manifest& manifest,
                                            std::uint64_t& total) {
    std::vector<ManifestFile> queue;
    total = 0;
    for (const auto& entry : manifest.files) {
        fs::path final_path = folder / entry.name;
        if (has_metadata(final_path)) {
            auto digest = sha256_file(final_path);
            if (digest && *digest == entry.sha256) continue;
        }
        queue.push_back(entry);
        total += entry.size;
    }
    return queue;
}

}  // namespace

Result<void, UiMessage> ensure_model(App& app) {
    std::lock_guard lock(check_mutex());
    fs::path managed = default_model_dir(app);
    if (auto found = find_model_dir(app); found && found->lexically_normal() != managed.lexically_normal()) {
        append_log(fill("model found at {} \u2014 download skipped", {path_text(*found)}));
        emit_ready(app);
        return {};
    }
    bool complete = missing_model_files(managed).empty();
    auto base = model_base_address(app.context.updater);
    if (!base) return fail(std::move(base).error());

    auto manifest = fetch_manifest(app, *base);
    if (!manifest) {
        // With a complete model any failure to get it means "work offline
        // with what is there".
        if (complete) {
            emit_ready(app);
            return {};
        }
        return fail(std::move(manifest).error());
    }

    if (auto created = make_directories(managed); !created)
        return fail(detail_message("error.noDataDir", created.error().text));
    std::uint64_t total = 0;
    auto queue = files_to_download(managed, *manifest, total);
    if (queue.empty()) {
        emit_ready(app);
        return {};
    }
    emit_status(app, ui_message_with_param(UiMessage("model.status.downloading"), "size",
                                           fixed_text(static_cast<double>(total) / 1e6, 0)));
    std::uint64_t finished = 0;
    for (const auto& entry : queue) {
        FileDownload download(app, entry, *base, managed, finished, total);
        if (auto done = download.run(); !done) return done;
    }
    emit_model_progress(app, 100.0);
    emit_ready(app);
    return {};
}

void startup_model_task(App& app) {
    auto checked = ensure_model(app);
    if (!checked) {
        append_log("model download failed: " + ui_message_debug(checked.error()));
        app.emit(events::model_error, ui_message_to_json(checked.error()));
        return;
    }
    start_preload(app);
}

Result<void, UiMessage> download_model(App& app) {
    auto checked = ensure_model(app);
    if (!checked) return checked;
    start_preload(app);
    return {};
}

}  // namespace quillmar
