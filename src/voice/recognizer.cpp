/*
 * Searches for a folder holding the complete speech model, loads it into the shared recogniser
 * slot and decodes samples to text. Candidate parents come from environment variables, the app's
 * data folder, the user profile and the drive roots. When none of them holds a complete model,
 * loading falls back to the default folder, so that is the path a missing-folder message names.
 */
#include "voice/recognizer.h"

#include "shell/app.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf.h"

namespace quillmar {

namespace {

// Follows symbolic links: a link to a file passes, a dangling one does not. A status that cannot
// be read counts as no file.
bool is_model_file(const fs::path& path) {
    std::error_code code;
    auto status = fs::status(path, code);
    return !code && fs::exists(status) && !fs::is_directory(status);
}

void add_env_candidate(App& app, const char* name, std::vector<fs::path>& out) {
    // An empty variable is treated like an unset one; as a candidate it would make the search
    // relative to the working directory.
    auto value = app.system().env(name);
    if (value && !value->empty()) out.push_back(path_from_utf8(*value));
}

}  // namespace

bool model_dir_complete(const fs::path& model_dir) {
    for (const char* name : model_file_names)
        if (!is_model_file(model_dir / name)) return false;
    return true;
}

std::optional<fs::path> find_model_dir(App& app) {
    std::vector<fs::path> candidates;
    add_env_candidate(app, "QUILLMAR_MODELS", candidates);
    add_env_candidate(app, "MOORCREST_MODELS", candidates);
    if (auto data = local_data_dir(app)) candidates.push_back(*data / "models");
    if (auto profile = app.system().env("USERPROFILE")) {
        fs::path home = path_from_utf8(*profile);
        candidates.push_back(home / ".cache" / "sherpa-onnx");
        candidates.push_back(home / "sherpa-onnx");
        candidates.push_back(home / "models");
        candidates.push_back(home / "AI" / "models");
    }
    for (const auto& root : app.system().drive_roots()) {
        candidates.push_back(root / "AI" / "models");
        candidates.push_back(root / "models");
        candidates.push_back(root / "sherpa-onnx");
    }
    for (const auto& candidate : candidates) {
        // A candidate is the parent of the model folder, so the variables must name the parent
        // too: a root `D:\` is tried as `D:\models\` plus `model_folder_name`.
        fs::path model_dir = candidate / model_folder_name;
        if (model_dir_complete(model_dir)) return model_dir;
    }
    return std::nullopt;
}

fs::path default_model_dir(App& app) {
    // Without a data folder the path becomes relative to the working directory.
    return local_data_dir(app).value_or(fs::path(".")) / "models" / model_folder_name;
}

Result<void, UiMessage> ensure_recognizer(App& app, RecognizerSlot& slot) {
    auto lock = slot.lock();
    if (*lock) return {};
    // A found folder is complete, but the default one may exist with files missing. It then passes
    // the check below, and only the load can refuse it.
    fs::path folder = find_model_dir(app).value_or(default_model_dir(app));
    std::error_code code;
    if (!fs::exists(folder, code))
        return fail(ui_message_with_path(UiMessage("error.modelNotFound"), folder));
    auto recognizer = app.ports.recognizers.load(folder);
    if (!recognizer) return fail(UiMessage("error.modelLoadFailed"));
    *lock = std::move(recognizer);
    return {};
}

void preload_recognizer(App& app, std::shared_ptr<VoiceState> voice) {
    auto loaded = ensure_recognizer(app, *voice->recognizer);
    if (!loaded) append_log("model preload failed: " + loaded.error().code);
}

std::string decode_samples(Recognizer& recognizer, std::span<const float> samples) {
    static constexpr FieldSpec fields[] = {
        {"text", FieldType::string, true},
        {"tokens", FieldType::string_array, true},
        {"timestamps", FieldType::f64_array, false},
        {"durations", FieldType::f64_array, false},
    };
    auto json = recognizer.recognize_json(samples);
    if (!json) return "";
    auto node = parse_json(utf8_lossy(*json));
    if (!node) return "";
    auto record = read_record(*node, "OfflineRecognizerResult", fields);
    if (!record) return "";
    return trim_unicode_space(record->string(0));
}

}  // namespace quillmar
