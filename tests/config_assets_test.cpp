/*
 * Checks the table of embedded frontend files against the frontend build they come from. Expected
 * contents are read from the build folder at run time, so the frontend must be built before these
 * tests run. A request is first turned into a key, the key finds an asset, and the asset is
 * decompressed; the tests cover each step, and also the content types and the script hash given
 * for the shell page.
 */
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "config/assets.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Asset keys are the paths below this folder with a slash in front.
const fs::path dist = fs::path(QUILLMAR_BINARY_DIR) / "frontend" / "dist";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits. Bytes past
// the end count as zero and their digits become '='. A 32-byte digest makes 11 groups, so 44
// characters with one '=' at the end.
std::string base64(const unsigned char* data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned v = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < size ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < size ? alphabet[v & 63] : '=';
    }
    return out;
}

TEST(AssetTable, HoldsEveryBuiltFileAndDecompressesToIt) {
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // generic_string uses forward slashes on every platform, as the keys do.
        std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        built.insert(key);
        auto asset = find_asset(key);
        ASSERT_TRUE(asset) << key;
        auto bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, read_all(entry.path())) << key;
    }
    std::set<std::string> stored;
    for (const Asset& asset : all_assets()) stored.insert(std::string(asset.key));
    // The loop above finds built files that the table lacks; comparing the sets also finds stored
    // assets that no longer have a built file.
    EXPECT_EQ(stored, built);
    // The shell, one script, one style sheet, three fonts and the icon.
    EXPECT_EQ(built.size(), 7u);
    EXPECT_EQ(embedded::asset_count, 7u);
}

TEST(AssetTable, ShellNamesTheBundledScriptAndStyleSheet) {
    auto shell = decompress_asset(*find_asset("/index.html"));
    ASSERT_TRUE(shell.ok());
    std::smatch script, style;
    // The bundled names contain eight characters that vary, so they are captured from the shell
    // and then looked up, not written out here.
    ASSERT_TRUE(std::regex_search(*shell, script,
                                  std::regex(R"(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]{8}\.js)\">)")));
    ASSERT_TRUE(std::regex_search(*shell, style,
                                  std::regex(R"(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]{8}\.css)\">)")));
    EXPECT_TRUE(find_asset(script[1].str()));
    EXPECT_TRUE(find_asset(style[1].str()));
}

TEST(AssetTable, RequestsMapToKeysExactly) {
    struct Case {
        const char* request;
        const char* key;  // nullptr: nothing found
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html?overlay=1", "/index.html"},
        {"/?overlay=1", "/index.html"},
        {"/index.html#top", "/index.html"},
        {"index.html", nullptr},
        {"index.html?overlay=1", nullptr},
        {"/Index.html", nullptr},
        {"/INDEX.HTML", nullptr},
        {"/assets", nullptr},
        {"/assets/", nullptr},
        {"/index.html/", nullptr},
        {"/missing.js", nullptr},
    };
    for (const auto& c : cases) {
        // The query and the fragment are cut off, and an empty path or "/" means the shell.
        // Otherwise the match is exact: case counts, a missing leading slash is not added, and a
        // trailing slash is not removed.
        auto asset = find_asset(asset_key_for_request(c.request));
        if (c.key == nullptr) {
            EXPECT_FALSE(asset) << c.request;
        } else {
            ASSERT_TRUE(asset) << c.request;
            EXPECT_EQ(asset->key, c.key) << c.request;
        }
    }
}

TEST(AssetTable, ShellCarriesTheScriptHashSource) {
    auto shell = decompress_asset(*find_asset("/index.html"));
    std::smatch script;
    ASSERT_TRUE(std::regex_search(*shell, script, std::regex(R"(src="(/assets/[^"]+\.js)\")")));
    // The leading slash must go, because joining a path with an absolute one would discard dist.
    std::string js = read_all(dist / script[1].str().substr(1));
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, js.data(), js.size());

    auto sources = asset_hash_sources("/index.html");
    ASSERT_EQ(sources.size(), 1u);
    // The hash covers the script as built, before compression, and the single quotes are part of
    // the source expression.
    EXPECT_EQ(sources[0], "'sha256-" + base64(digest, sizeof digest) + "'");
    // Two quotes, the 7 characters of "sha256-" and 44 of base64 make 53.
    EXPECT_EQ(sources[0].size(), 53u);
    EXPECT_TRUE(asset_hash_sources(script[1].str()).empty());
    // This lookup takes keys, not requests, so "/" is not mapped to the shell here.
    EXPECT_TRUE(asset_hash_sources("/").empty());
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-C018vmoe.js", "text/javascript"},
        {"/assets/index-lOeStyYE.css", "text/css"},
        {"/assets/ibm-plex-mono-latin-400-normal-DMJ8VG8y.woff2", "font/woff2"},
        {"/assets/icon-Bc7lgCca.png", "image/png"},
        {"/assets/noextension", "application/octet-stream"},
        {"/assets.d/file", "application/octet-stream"},
    };
    // A dot in a folder name, as in "/assets.d/file", does not start an extension.
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(AssetTable, DamagedStreamIsAnError) {
    Asset shell = *find_asset("/index.html");
    // Half of a valid stream begins correctly and then just ends, so the decoder has to notice the
    // missing end. The key is kept because the error must name it.
    Asset cut{shell.key, shell.compressed.first(shell.compressed.size() / 2)};
    auto result = decompress_asset(cut);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("/index.html"), std::string::npos);

    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
    EXPECT_FALSE(decompress_asset(Asset{"/junk", junk}).ok());
}

}  // namespace
}  // namespace quillmar
