#pragma once
// The built pages, compiled into the program: every file of the page build,
// Brotli-compressed, in a constant perfect-hash table keyed by its path with a
// leading "/". The table itself is generated at build time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillmar {

namespace embedded {

struct AssetSlot {
    std::string_view key;  // empty for a free slot
    const unsigned char* data;
    std::size_t size;
};

extern const std::uint32_t asset_seed;
extern const std::size_t asset_slot_count;  // a power of two
extern const std::size_t asset_count;
extern const AssetSlot asset_slots[];
extern const char index_script_hash[];

}  // namespace embedded

struct Asset {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

// Exact, case-sensitive lookup of a key such as "/index.html".
std::optional<Asset> find_asset(std::string_view key);

// Every entry, in slot order.
std::vector<Asset> all_assets();

// The key that a page request names: the query and fragment are dropped and
// the root is the page shell. Nothing else is rewritten.
std::string_view asset_key_for_request(std::string_view path);

// The content security policy hash sources to add for a page; only the shell has one.
std::vector<std::string_view> asset_hash_sources(std::string_view key);

Result<std::string> decompress_asset(const Asset& asset);

// The content type that a key's extension gives.
std::string_view content_type_for(std::string_view key);

}  // namespace quillmar
