#include "services/minisign.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "util/base64.h"
#include "util/digest.h"
#include "util/io.h"
#include "util/text.h"

namespace quillmar {

namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

// Ed25519 verification ([S]B == R + [k]A, k = SHA-512(R || A || M) mod L)
// on libgcrypt's curve arithmetic. libgcrypt's own EdDSA verification takes
// the message inside an S-expression, which cannot hold more than 65535
// bytes, and legacy signatures cover the whole installer. The SHA-512 state
// streams the message instead.
class Ed25519Check {
public:
    Ed25519Check(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature)
        : key_(key), signature_(signature) {
        ensure_gcrypt();
        gcry_md_open(&hash_, GCRY_MD_SHA512, 0);
        gcry_md_write(hash_, signature.data(), 32);
        gcry_md_write(hash_, key.data(), 32);
    }
    ~Ed25519Check() { gcry_md_close(hash_); }
    Ed25519Check(const Ed25519Check&) = delete;
    Ed25519Check& operator=(const Ed25519Check&) = delete;

    void update(std::string_view bytes) { gcry_md_write(hash_, bytes.data(), bytes.size()); }

    bool finish() {
        const unsigned char* digest = gcry_md_read(hash_, GCRY_MD_SHA512);
        if (!digest) return false;
        std::string k_bytes(reinterpret_cast<const char*>(digest), 64);
        gcry_ctx_t ctx = nullptr;
        if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) return false;
        gcry_mpi_t order = gcry_mpi_ec_get_mpi("n", ctx, 1);
        gcry_mpi_point_t base = gcry_mpi_ec_get_point("g", ctx, 1);
        gcry_mpi_point_t a = gcry_mpi_point_new(0), r = gcry_mpi_point_new(0);
        gcry_mpi_point_t left = gcry_mpi_point_new(0), ka = gcry_mpi_point_new(0), right = gcry_mpi_point_new(0);
        gcry_mpi_t s = little_endian(std::string_view(reinterpret_cast<const char*>(signature_.data()) + 32, 32));
        gcry_mpi_t k = little_endian(k_bytes);
        gcry_mpi_t a_bytes = gcry_mpi_set_opaque_copy(nullptr, key_.data(), 256);
        gcry_mpi_t r_bytes = gcry_mpi_set_opaque_copy(nullptr, signature_.data(), 256);
        gcry_mpi_t x1 = gcry_mpi_new(0), y1 = gcry_mpi_new(0), x2 = gcry_mpi_new(0), y2 = gcry_mpi_new(0);
        bool good = order && base && s && k && gcry_mpi_cmp(s, order) < 0 &&
                    gcry_mpi_ec_decode_point(a, a_bytes, ctx) == 0 &&
                    gcry_mpi_ec_decode_point(r, r_bytes, ctx) == 0;
        if (good) {
            gcry_mpi_mod(k, k, order);
            gcry_mpi_ec_mul(left, s, base, ctx);
            gcry_mpi_ec_mul(ka, k, a, ctx);
            gcry_mpi_ec_add(right, r, ka, ctx);
            good = gcry_mpi_ec_get_affine(x1, y1, left, ctx) == 0 &&
                   gcry_mpi_ec_get_affine(x2, y2, right, ctx) == 0 && gcry_mpi_cmp(x1, x2) == 0 &&
                   gcry_mpi_cmp(y1, y2) == 0;
        }
        for (gcry_mpi_t m : {order, s, k, a_bytes, r_bytes, x1, y1, x2, y2}) gcry_mpi_release(m);
        for (gcry_mpi_point_t p : {base, a, r, left, ka, right}) gcry_mpi_point_release(p);
        gcry_ctx_release(ctx);
        return good;
    }

private:
    static gcry_mpi_t little_endian(std::string_view bytes) {
        std::string big(bytes.rbegin(), bytes.rend());
        gcry_mpi_t out = nullptr;
        if (gcry_mpi_scan(&out, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr) != 0) return nullptr;
        return out;
    }

    std::array<std::uint8_t, 32> key_;
    std::array<std::uint8_t, 64> signature_;
    gcry_md_hd_t hash_ = nullptr;
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
    Ed25519Check check(key, signature);
    check.update(message);
    return check.finish();
}

Status check_key_and_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (signature.key_id != key.key_id)
        return fail("the signature was made with a different key than the configured one");
    return {};
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature, signed_comment))
        return fail("the trusted comment of the signature is not authentic");
    return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = split_lines(trim_blanks(text));
    if (lines.empty()) return fail("the public key is empty");
    std::string_view key_line = lines.size() >= 2 ? lines[1] : lines[0];
    if (lines.size() >= 2 && !starts_with(lines[0], "untrusted comment:"))
        return fail("the public key does not start with an untrusted comment");
    auto bytes = base64_decode(trim_blanks(key_line));
    if (!bytes || bytes->size() != 42) return fail("the public key line is not a minisign key");
    if (bytes->substr(0, 2) != "Ed") return fail("the public key uses an unsupported algorithm");
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 4) return fail("the signature is incomplete");
    if (!starts_with(lines[0], "untrusted comment:"))
        return fail("the signature does not start with an untrusted comment");
    auto bytes = base64_decode(trim_blanks(lines[1]));
    if (!bytes || bytes->size() != 74) return fail("the signature line is not a minisign signature");
    MinisignSignature signature;
    std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm == "ED") signature.prehashed = true;
    else if (algorithm != "Ed") return fail("the signature uses an unsupported algorithm");
    copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
    if (!starts_with(lines[2], trusted_prefix)) return fail("the signature has no trusted comment");
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = base64_decode(trim_blanks(lines[3]));
    if (!global || global->size() != 64) return fail("the trusted comment signature is damaged");
    copy_into(signature.global_signature, *global);
    return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message) {
    if (auto same = check_key_and_comment(key, signature); !same) return same;
    bool good = signature.prehashed ? ed25519_verify(key.key, signature.signature, blake2b_512(message))
                                    : ed25519_verify(key.key, signature.signature, message);
    if (!good) return fail("the signature does not match the downloaded file");
    return check_global(key, signature);
}

Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (auto same = check_key_and_comment(key, signature); !same) return same;
    return check_global(key, signature);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file) {
    if (auto same = check_key_and_comment(key, signature); !same) return same;
    ensure_gcrypt();
    gcry_md_hd_t prehash = nullptr;
    if (signature.prehashed && gcry_md_open(&prehash, GCRY_MD_BLAKE2B_512, 0) != 0)
        return fail("BLAKE2b-512 is not available");
    Ed25519Check check(key.key, signature.signature);
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::string_view piece(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (prehash) gcry_md_write(prehash, piece.data(), piece.size());
        else check.update(piece);
    }
    bool read_all = in.eof();
    std::string error = read_all ? "" : last_io_error().text;
    if (prehash) {
        check.update({reinterpret_cast<const char*>(gcry_md_read(prehash, GCRY_MD_BLAKE2B_512)), 64});
        gcry_md_close(prehash);
    }
    if (!read_all) return fail(error);
    if (!check.finish()) return fail("the signature does not match the downloaded file");
    return check_global(key, signature);
}

}  // namespace quillmar
