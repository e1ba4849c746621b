// The minisign public-key and signature readers and the Ed25519 check behind
// them. The input is a key text, a NUL, a signature text, a NUL and the
// signed message (each part is also read alone). A signature that checks out
// for a message fails for any other message.
#include <string>

#include "fuzz_check.h"
#include "services/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = quillmar::fuzz::as_text(data, size);
    (void)quillmar::parse_minisign_public_key(input);
    (void)quillmar::parse_minisign_signature(input);

    auto first = input.find('\0');
    if (first == std::string_view::npos) return 0;
    auto second = input.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    auto key = quillmar::parse_minisign_public_key(input.substr(0, first));
    auto signature = quillmar::parse_minisign_signature(input.substr(first + 1, second - first - 1));
    if (!key || !signature) return 0;
    std::string message(input.substr(second + 1));
    if (!quillmar::verify_minisign(*key, *signature, message)) return 0;
    FUZZ_REQUIRE(!quillmar::verify_minisign(*key, *signature, message + "x"));
    if (!message.empty()) {
        message[0] = static_cast<char>(message[0] ^ 1);
        FUZZ_REQUIRE(!quillmar::verify_minisign(*key, *signature, message));
    }
    return 0;
}
