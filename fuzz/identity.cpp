// The telemetry identity reader ("analytics.json") and the Base64 reader of
// its protected secret. An accepted identity is written in the file form and
// reads back equal; a secret that decodes is the canonical Base64 of its bytes.
#include "fuzz_check.h"
#include "services/telemetry.h"
#include "util/base64.h"
#include "util/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quillmar::fuzz::as_text(data, size);
    auto identity = quillmar::parse_identity(text);
    if (!identity) {
        if (auto decoded = quillmar::base64_decode(text))
            FUZZ_REQUIRE(quillmar::base64_encode(*decoded) == text);
        return 0;
    }
    if (auto decoded = quillmar::base64_decode(identity->install_secret))
        FUZZ_REQUIRE(quillmar::base64_encode(*decoded) == identity->install_secret);
    if (!quillmar::is_valid_utf8(text)) return 0;
    auto again = quillmar::parse_identity(quillmar::identity_json(*identity, identity->install_secret));
    FUZZ_REQUIRE(again && *again == *identity);
    return 0;
}
