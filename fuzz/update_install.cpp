// The update check and install driven through the fake HTTP port: the input
// is the update manifest's text, a NUL and the package bytes the server
// sends. Whatever the manifest names, an installer is only started when the
// package carries a valid signature of the configured key, and it is started
// from a plain file name in a fresh folder of the temporary folder.
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "services/minisign.h"
#include "services/model.h"
#include "services/updater.h"
#include "support/fake_platform.h"
#include "util/base64.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// The public half of the key that signed the seeds (fuzz/corpus/update_install).
constexpr const char* public_key_file_base64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0Q4NDhBREI0NkU1RDNBQgpSV1NyMCtWRzI0cUV6V1Nu"
    "aGJTVkxNcVRTQTNmLzlqclpWNEJTV0JmemRXMGhHOEJWYURjT1FtbAo=";
constexpr const char* endpoint = "https://mirror.test/quillmar/latest.json";

// The signature as the updater reads it: a ".minisig" text or its Base64.
bool signature_holds(const quillmar::MinisignPublicKey& key, const std::string& text,
                     const std::string& package) {
    std::string file_text = text;
    if (!quillmar::starts_with(text, "untrusted comment:")) {
        auto decoded = quillmar::base64_decode(quillmar::trim_blanks(text));
        if (!decoded) return false;
        file_text = *decoded;
    }
    auto signature = quillmar::parse_minisign_signature(file_text);
    return signature && signature->key_id == key.key_id &&
           quillmar::verify_minisign(key, *signature, package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = quillmar::fuzz::as_text(data, size);
    auto split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    std::string manifest(input.substr(0, split));
    std::string package(input.substr(split + 1));

    quillmar::test::TestPlatform platform;
    quillmar::App app(quillmar::Ports{platform.framework, platform.shortcuts, platform.audio, platform.system,
                                      platform.http, platform.png, platform.recognizers},
                      quillmar::build_app_context({{endpoint}, public_key_file_base64, "https://t.test"}));
    platform.http.answers[endpoint] = {200, manifest, {}, std::nullopt};

    auto updater = quillmar::Updater::build(app);
    FUZZ_REQUIRE(static_cast<bool>(updater));
    auto offered = updater->check();
    if (!offered || !offered->has_value()) return 0;
    const quillmar::UpdateRelease& release = **offered;
    platform.http.answers[release.url] = {200, package, {}, std::nullopt};
    (void)updater->download_and_install(release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});

    auto launched = platform.system.launched_installers();
    FUZZ_REQUIRE(launched.size() <= 1);
    if (launched.empty()) return 0;
    auto key = quillmar::parse_minisign_public_key(*quillmar::base64_decode(public_key_file_base64));
    FUZZ_REQUIRE(key && signature_holds(*key, release.signature, package));
    const fs::path& installer = launched.front();
    FUZZ_REQUIRE(installer.parent_path().parent_path() == platform.system.temp_dir());
    FUZZ_REQUIRE(!quillmar::file_name_problem(installer.filename().string()));
    FUZZ_REQUIRE(installer.filename() != "." && installer.filename() != "..");
    return 0;
}
