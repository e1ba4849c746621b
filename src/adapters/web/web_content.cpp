/*
 * Wraps the program's embedded assets and its command permission check in a set of callbacks, so a
 * host can serve pages without knowing where they are stored. A request path goes through
 * `key_for_path` first, and the resulting key is what `load`, `content_type` and `page_policy`
 * take. The callbacks capture nothing, so they may outlive the call that made them.
 */
#include "web_content.h"

#include "config/assets.h"
#include "config/permissions.h"
#include "util/log.h"

namespace quillmar {

WebContent embedded_web_content() {
    WebContent content;
    content.load = [](std::string_view key) -> std::optional<std::string> {
        auto asset = find_asset(key);
        if (!asset) return std::nullopt;
        auto bytes = decompress_asset(*asset);
        if (!bytes) {
            // Logged here because the caller gets the same empty answer as for an unknown key.
            append_log("page asset " + std::string(key) + " cannot be read: " + bytes.error());
            return std::nullopt;
        }
        return std::move(*bytes);
    };
    content.key_for_path = [](std::string_view path) { return std::string(asset_key_for_request(path)); };
    content.script_hashes = [](std::string_view key) {
        std::vector<std::string> hashes;
        for (auto hash : asset_hash_sources(key)) hashes.emplace_back(hash);
        return hashes;
    };
    content.content_type = [](std::string_view key) { return std::string(content_type_for(key)); };
    content.check_plugin_command = [](std::string_view command, std::string_view label, bool local) {
        return check_command_permission(command, label, local);
    };
    return content;
}

std::string page_address(std::string_view origin, std::string_view page) {
    // One leading slash is dropped, so "/index.html" and "index.html" give the same address.
    if (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return std::string(origin) + "/" + std::string(page);
}

std::string page_policy(const std::string& policy, const WebContent& content, std::string_view key) {
    std::string text = policy;
    auto hashes = content.script_hashes ? content.script_hashes(key) : std::vector<std::string>{};
    if (!hashes.empty()) {
        // Browsers honour the first directive of a name, so this one counts only when `policy` has
        // no script-src itself.
        text += "; script-src 'self'";
        for (const auto& hash : hashes) text += " " + hash;
    }
    return text;
}

}  // namespace quillmar
