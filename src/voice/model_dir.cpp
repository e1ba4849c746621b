/*
 * Finds the speech model by trying a list of root folders in order and taking the first whose
 * model subfolder has the required files. The roots are gathered anew for each search, so changed
 * variables or drives are noticed.
 */
#include "voice/model_dir.h"

#include <system_error>

#include "shell/app.h"
#include "util/io.h"

namespace quillmar {

namespace {

void add_env_root(App& app, const char* name, std::vector<fs::path>& roots) {
    auto value = app.system().env(name);
    if (value && !value->empty()) roots.push_back(path_from_utf8(*value));
}

bool is_model_file(const fs::path& path) {
    std::error_code ec;
    // Errors are collected instead of thrown, so an unreadable path counts as missing and the
    // search moves on.
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

// The order is the priority: environment variables, then the app's own data folder, the user
// profile and finally the drives.
std::vector<fs::path> model_search_roots(App& app) {
    std::vector<fs::path> roots;
    add_env_root(app, "QUILLMAR_MODELS", roots);
    add_env_root(app, "MOORCREST_MODELS", roots);
    if (auto local = app.system().known_folder(KnownFolder::local_app_data)) {
        roots.push_back(*local / app.context.identifier / "models");
    }
    if (auto profile = app.system().env("USERPROFILE")) {
        fs::path home = path_from_utf8(*profile);
        roots.push_back(home / ".cache" / "sherpa-onnx");
        roots.push_back(home / "sherpa-onnx");
        roots.push_back(home / "models");
        roots.push_back(home / "AI" / "models");
    }
    for (const auto& root : app.system().drive_roots()) {
        roots.push_back(root / "AI" / "models");
        roots.push_back(root / "models");
        roots.push_back(root / "sherpa-onnx");
    }
    return roots;
}

bool model_dir_complete(const fs::path& dir) {
    for (const char* name : model_files) {
        if (!is_model_file(dir / name)) return false;
    }
    return true;
}

std::optional<fs::path> find_model_dir(App& app) {
    for (const auto& root : model_search_roots(app)) {
        fs::path dir = root / model_dir_name;
        if (model_dir_complete(dir)) return dir;
    }
    return std::nullopt;
}

fs::path default_model_dir(App& app) {
    auto local = app.system().known_folder(KnownFolder::local_app_data);
    // With a known data folder this matches the app folder in model_search_roots, so a finished
    // download is found there.
    fs::path base = local ? *local / app.context.identifier : fs::path(".");
    return base / "models" / model_dir_name;
}

}  // namespace quillmar
