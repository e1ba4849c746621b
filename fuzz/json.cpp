// The JSON reader under every file and answer the program reads. Any bytes
// either parse or give an error; every string that parses is written back by
// the program's quoting and read again as the same text.
#include "fuzz_check.h"
#include "util/json.h"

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
    if (!node) {
        FUZZ_REQUIRE(node.error().find(" at line ") != std::string::npos);
        return 0;
    }
    check_strings(*node);
    (void)node->describe();
    return 0;
}
