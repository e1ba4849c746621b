/*
 * Builds the speech model by running a Python script into a temporary folder and keeps that folder
 * in a function-local static for the rest of the process. Copies are taken from this shared
 * folder, so asking for a copy first triggers the generation if needed.
 */
#include "posix/test_model.h"

#include <memory>
#include <stdexcept>

#include "adapters/posix/process.h"
#include "support/temp_dir.h"
#include "voice/recognizer.h"

namespace quillmar::test {

const std::filesystem::path& test_model_root() {
    static std::unique_ptr<TempDir> dir;
    if (!dir) {
        // The folder is handed to dir only after the script exits with 0. A throw leaves dir
        // empty, so the next call runs the script again.
        auto made = std::make_unique<TempDir>();
        // Debian's python3-onnx is installed for this interpreter only.
        auto run = run_process_posix(
            "/usr/bin/python3", {std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make_test_model.py",
                                 made->path().string()});
        if (!run || run->exit_code != 0) {
            throw std::runtime_error("make_test_model.py failed: " +
                                     (run ? run->stderr_bytes : run.error()));
        }
        dir = std::move(made);
    }
    return dir->path();
}

std::filesystem::path copy_test_model(const std::filesystem::path& root) {
    auto target = root / model_folder_name;
    std::filesystem::create_directories(target);
    // Copies the content into the target: files of the same name are replaced, files only the
    // target has stay.
    std::filesystem::copy(test_model_root() / model_folder_name, target,
                          std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::recursive);
    return target;
}

}  // namespace quillmar::test
