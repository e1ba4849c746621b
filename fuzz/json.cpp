// The JSON reader under every file and answer the program reads. Any bytes
// either parse or give an error; on UTF-8 text without NUL bytes it agrees
// with the JSON library's own reader (apart from its depth limit and numbers
// beyond a double); every string that parses is written back by the
// program's quoting and read again as the same text.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "util/json.h"
#include "util/utf.h"

namespace {

using quillmar::JsonNode;

void check_strings(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::string) {
        auto again = quillmar::parse_json(quillmar::json_quote(node.text));
        FUZZ_REQUIRE(again && again->kind == JsonNode::Kind::string && again->text == node.text);
    }
    FUZZ_REQUIRE(node.kind != JsonNode::Kind::object ||
                 (node.keys.size() == node.items.size() && node.key_ends.size() == node.keys.size()));
    for (const auto& item : node.items) check_strings(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quillmar::fuzz::as_text(data, size);
    auto node = quillmar::parse_json(text);
    // The library stops reading at a NUL byte (its end of a C string).
    bool compare = quillmar::is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
    if (!node) {
        FUZZ_REQUIRE(node.error().find(" at line ") != std::string::npos);
        bool own_limit = node.error().find("recursion limit") != std::string::npos ||
                         node.error().find("number out of range") != std::string::npos;
        if (compare && !own_limit) FUZZ_REQUIRE(!nlohmann::json::accept(text));
        return 0;
    }
    if (compare) FUZZ_REQUIRE(nlohmann::json::accept(text));
    check_strings(*node);
    (void)node->describe();
    return 0;
}
