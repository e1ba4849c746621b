// The model manifest reader. An accepted manifest never names a file that
// leaves the model folder: no separator, no drive, no "." or "..", one plain
// path component that stays inside the folder.
#include <filesystem>

#include "fuzz_check.h"
#include "services/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = quillmar::parse_manifest(quillmar::fuzz::as_text(data, size));
    if (!manifest) return 0;
    const std::filesystem::path folder = "models";
    for (const auto& file : manifest->files) {
        const std::string& name = file.name;
        FUZZ_REQUIRE(!name.empty() && name != "." && name != "..");
        FUZZ_REQUIRE(name.find_first_of("/\\:") == std::string::npos);
        FUZZ_REQUIRE(!quillmar::file_name_problem(name));
        std::filesystem::path joined = folder / name;
        FUZZ_REQUIRE(joined.parent_path() == folder && joined.filename() == name);
        FUZZ_REQUIRE(quillmar::download_path(joined).parent_path() == folder);
    }
    return 0;
}
