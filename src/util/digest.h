#pragma once
// Hashes through libgcrypt: a running SHA-256 state for files that stream
// in, and one-shot digests for the signature checks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmar {

// Initialises libgcrypt once per process (any thread).
void ensure_gcrypt();

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the state starts over.
    std::string finish_hex();

private:
    void* handle_ = nullptr;
};

// BLAKE2b-512 of a whole text (64 raw bytes).
std::string blake2b_512(std::string_view bytes);

std::string hex_lower(std::string_view bytes);

}  // namespace quillmar
