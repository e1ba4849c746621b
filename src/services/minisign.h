#pragma once
// Minisign signatures: the public-key file, the signature file (the
// prehashed BLAKE2b-512 form and the legacy form) and its trusted comment,
// checked with Ed25519 through libgcrypt.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillmar {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line and key line), or only its key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a ".minisig" file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the signature of `message` (the whole signed bytes) and of the
// trusted comment. The error says what failed.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message);
// Checks only that the trusted comment is the key owner's (its global
// signature), so the comment can be read before the file is fetched.
Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature);
// The same for a file; the prehashed form streams it.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

}  // namespace quillmar
