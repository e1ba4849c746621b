// The shortcut grammar. A text that parses prints in the grammar, and the
// printed text parses to the same shortcut and prints the same again.
#include "fuzz_check.h"
#include "voice/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto shortcut = quillmar::parse_shortcut(quillmar::fuzz::as_text(data, size));
    if (!shortcut) return 0;
    auto printed = quillmar::shortcut_text(*shortcut);
    FUZZ_REQUIRE(printed.has_value());
    auto again = quillmar::parse_shortcut(*printed);
    FUZZ_REQUIRE(again && *again == *shortcut);
    FUZZ_REQUIRE(quillmar::shortcut_text(*again) == printed);
    return 0;
}
