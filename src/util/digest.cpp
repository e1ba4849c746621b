#include "util/digest.h"

#include <gcrypt.h>

#include <mutex>

namespace quillmar {

void ensure_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

Sha256::Sha256() {
    ensure_gcrypt();
    gcry_md_hd_t handle = nullptr;
    gcry_md_open(&handle, GCRY_MD_SHA256, 0);
    handle_ = handle;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::reset() { gcry_md_reset(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    auto handle = static_cast<gcry_md_hd_t>(handle_);
    const unsigned char* digest = gcry_md_read(handle, GCRY_MD_SHA256);
    std::string out = hex_lower({reinterpret_cast<const char*>(digest), 32});
    gcry_md_reset(handle);
    return out;
}

std::string blake2b_512(std::string_view bytes) {
    ensure_gcrypt();
    std::string out(64, '\0');
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, out.data(), bytes.data(), bytes.size());
    return out;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

}  // namespace quillmar
