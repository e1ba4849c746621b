// The update manifest reader and the version comparison the check makes with
// what it offers. Versions compare consistently (reflexive, antisymmetric
// against the running version); the release's signature text reads like a
// ".minisig" file, directly or as Base64.
#include "fuzz_check.h"
#include "services/minisign.h"
#include "services/updater.h"
#include "util/base64.h"
#include "util/text.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quillmar::fuzz::as_text(data, size);
    static const auto running = *quillmar::parse_semantic_version("0.1.21");
    if (auto version = quillmar::parse_semantic_version(text)) {
        FUZZ_REQUIRE(quillmar::compare_versions(*version, *version) == 0);
        FUZZ_REQUIRE(sign(quillmar::compare_versions(*version, running)) ==
                     -sign(quillmar::compare_versions(running, *version)));
    }
    auto release = quillmar::parse_update_manifest(text, quillmar::update_target());
    if (!release) return 0;
    if (auto version = quillmar::parse_semantic_version(release->version))
        (void)quillmar::compare_versions(*version, running);
    if (quillmar::starts_with(release->signature, "untrusted comment:")) {
        (void)quillmar::parse_minisign_signature(release->signature);
    } else if (auto decoded = quillmar::base64_decode(quillmar::trim_blanks(release->signature))) {
        (void)quillmar::parse_minisign_signature(*decoded);
    }
    return 0;
}
