#pragma once
// Where the pages come from and which plug-in commands they may call: what
// every desktop host needs to serve the pages, whatever shows them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillmar {

struct WebContent {
    // The bytes of a page file by its key ("/index.html"); none when unknown.
    std::function<std::optional<std::string>(std::string_view key)> load;
    // The key a request path names ("/" -> "/index.html").
    std::function<std::string(std::string_view path)> key_for_path;
    // Extra script sources for a page's policy (the page script's hash).
    std::function<std::vector<std::string>(std::string_view key)> script_hashes;
    std::function<std::string(std::string_view key)> content_type;
    // Answers the refusal text when the window may not call the command.
    std::function<Status(std::string_view command, std::string_view window_label, bool local)>
        check_plugin_command;
};

// The pages and permissions compiled into the program.
WebContent embedded_web_content();

// The address of a page of the assets ("index.html?overlay=1") under an origin.
std::string page_address(std::string_view origin, std::string_view page);

// The policy a page is served with: the app's policy, plus a script-src
// directive with the page's script hashes when it has any.
std::string page_policy(const std::string& policy, const WebContent& content, std::string_view key);

}  // namespace quillmar
