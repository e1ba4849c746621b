/*
 * Finds built-in page files by key, unpacks them and names their content type. A request path
 * becomes a key in asset_key_for_request, find_asset hashes the key to one table slot, and
 * decompress_asset expands the bytes found there. An Asset only views the constant table, so it
 * copies no file data and stays valid while the program runs.
 */
#include "config/assets.h"

#include <brotli/decode.h>

namespace quillmar {

namespace {

// FNV-1a with the generator's seed; scripts/gen_assets.py uses the same function.
std::size_t asset_slot(std::string_view key) {
    std::uint32_t h = 2166136261u ^ embedded::asset_seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    // The low bits of FNV-1a see only the low bits of each byte: mix the high ones in.
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    // The slot count is a power of two, so the mask works as a remainder: with 64 slots it keeps
    // the low six bits, 0 to 63.
    return h & (embedded::asset_slot_count - 1);
}

Asset to_asset(const embedded::AssetSlot& slot) {
    return Asset{slot.key, std::span<const unsigned char>(slot.data, slot.size)};
}

}  // namespace

std::optional<Asset> find_asset(std::string_view key) {
    const embedded::AssetSlot& slot = embedded::asset_slots[asset_slot(key)];
    // An unknown key also hashes to some slot, so the full key must match. The null test keeps an
    // empty key from matching a free slot, whose key is empty too.
    if (slot.data == nullptr || slot.key != key) return std::nullopt;
    return to_asset(slot);
}

std::vector<Asset> all_assets() {
    std::vector<Asset> assets;
    for (std::size_t i = 0; i < embedded::asset_slot_count; ++i) {
        if (embedded::asset_slots[i].data != nullptr) assets.push_back(to_asset(embedded::asset_slots[i]));
    }
    return assets;
}

std::string_view asset_key_for_request(std::string_view path) {
    // Without a "?" or "#" the search gives npos and the whole path stays. "/?a=1" is cut to "/"
    // and becomes the shell; "/a.js?v=2" becomes "/a.js". The result may point into the caller's
    // text.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") return "/index.html";
    return path;
}

std::vector<std::string_view> asset_hash_sources(std::string_view key) {
    if (key == "/index.html") return {embedded::index_script_hash};
    return {};
}

Result<std::string> decompress_asset(const Asset& asset) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return fail("the Brotli decoder could not be created");
    std::string out;
    std::size_t available_in = asset.compressed.size();
    const std::uint8_t* next_in = asset.compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buffer[16384];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(buffer, sizeof buffer - available_out);
    }
    std::string error;
    if (result == BROTLI_DECODER_RESULT_ERROR) {
        error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    } else if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        // The whole input is offered at once, so a decoder that still wants more has met a cut-off
        // stream, and bytes left after success do not belong to it.
        error = "truncated or trailing Brotli data";
    }
    BrotliDecoderDestroyInstance(state);
    if (!error.empty()) return fail("asset " + std::string(asset.key) + ": " + error);
    return out;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},     {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"},   {".png", "image/png"},      {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".ico", "image/x-icon"},
    };
    std::size_t slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    // The dot is sought in the last path segment only: "/v1.2/notes" has no extension and gets the
    // fallback type.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view extension = name.substr(dot);
        for (const Type& t : types) {
            if (t.extension == extension) return t.content_type;
        }
    }
    return "application/octet-stream";
}

}  // namespace quillmar
