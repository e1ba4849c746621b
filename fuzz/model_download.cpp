// The model check's handling of HTTP answers, driven through the fake HTTP
// port: manifest status, then per file a status (200, 206 to a resumed range,
// 416, others, a failed transfer) and a body, with or without a ".part" file
// and an old file in place. Whatever the answers, after a successful check
// that got the manifest the folder holds exactly the listed bytes, a file
// moved into place has the listed digest, and nothing lands outside the
// folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "services/model.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/json.h"
#include "voice/recognizer.h"

namespace fs = std::filesystem;

namespace {

std::string sha256_hex(std::string_view bytes) {
    quillmar::Sha256 state;
    state.update(bytes);
    return state.finish_hex();
}

int pick_status(FuzzedDataProvider& input) {
    static constexpr int common[] = {200, 206, 416, 204, 299, 301, 404, 500};
    if (input.ConsumeBool()) return input.PickValueInArray(common);
    return input.ConsumeIntegralInRange(0, 999);
}

std::string read_all(const fs::path& path) { return quillmar::test::read_text(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    quillmar::test::TestPlatform platform;
    platform.use_log_file();
    quillmar::App& app = platform.the_app();
    const fs::path managed = quillmar::default_model_dir(app);
    const std::string models = "https://mirror.test/quillmar/models/";

    struct Listed {
        std::string name, content;
        bool had_final = false;
        std::string old_final;
    };
    std::vector<Listed> listed;
    std::string manifest = "{\"files\":[";
    for (const char* name : quillmar::model_file_names) {
        if (!input.ConsumeBool()) continue;
        Listed file;
        file.name = name;
        file.content = input.ConsumeRandomLengthString(48);
        if (!listed.empty()) manifest += ",";
        manifest += "{\"name\":" + quillmar::json_quote(file.name) + ",\"sha256\":\"" +
                    sha256_hex(file.content) + "\",\"size\":" + std::to_string(file.content.size()) + "}";

        // What the folder holds before the check.
        if (input.ConsumeBool()) {
            std::string part = input.ConsumeBool()
                                   ? file.content.substr(0, input.ConsumeIntegralInRange<std::size_t>(
                                                                0, file.content.size()))
                                   : input.ConsumeRandomLengthString(48);
            quillmar::test::write_text(quillmar::download_path(managed / file.name), part);
        }
        if (input.ConsumeBool()) {
            file.had_final = true;
            file.old_final = input.ConsumeBool() ? file.content : input.ConsumeRandomLengthString(48);
            quillmar::test::write_text(managed / file.name, file.old_final);
        }

        // The server's answer to the file's request.
        quillmar::test::FakeHttp::Answer answer;
        answer.status = pick_status(input);
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: answer.body = file.content; break;
            case 1:
                answer.body = file.content.substr(
                    input.ConsumeIntegralInRange<std::size_t>(0, file.content.size()));
                break;
            case 2: answer.body = input.ConsumeRandomLengthString(48); break;
            default: answer.error = "connection reset";
        }
        platform.http.answers[models + file.name] = answer;
        listed.push_back(std::move(file));
    }
    manifest += "]}";
    quillmar::test::FakeHttp::Answer manifest_answer;
    manifest_answer.status = input.ConsumeBool() ? 200 : pick_status(input);
    manifest_answer.body = manifest;
    platform.http.answers[models + "manifest.json"] = manifest_answer;

    auto checked = quillmar::ensure_model(app);

    for (const auto& file : listed) {
        fs::path final_path = managed / file.name;
        if (!fs::exists(final_path)) {
            FUZZ_REQUIRE(!checked);
            continue;
        }
        std::string now = read_all(final_path);
        // A check that got the manifest and succeeded leaves only the listed
        // bytes (without it, a complete folder is used as it is); any check
        // moves nothing but the listed bytes into place.
        bool got_manifest = manifest_answer.status >= 200 && manifest_answer.status <= 299;
        if (checked && got_manifest) FUZZ_REQUIRE(now == file.content);
        if (!file.had_final || now != file.old_final) FUZZ_REQUIRE(now == file.content);
    }
    // Only the model folder (and its parents) are written.
    for (const auto& entry : fs::recursive_directory_iterator(platform.dir.path())) {
        if (!entry.is_regular_file()) continue;
        fs::path relative = entry.path().lexically_relative(managed);
        bool inside = !relative.empty() && *relative.begin() != "..";
        FUZZ_REQUIRE(inside || entry.path().filename() == "quillmar.log");
    }
    return 0;
}
