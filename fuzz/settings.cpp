// The settings file reader, object and array forms. A text the reader accepts
// (the file reader only hands over valid UTF-8) is saved in the file form and
// reads back as the same settings.
#include "fuzz_check.h"
#include "stores/settings.h"
#include "util/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quillmar::fuzz::as_text(data, size);
    auto settings = quillmar::parse_settings(text);
    if (!settings) {
        FUZZ_REQUIRE(settings.error().find(" at line ") != std::string::npos);
        return 0;
    }
    if (!quillmar::is_valid_utf8(text)) return 0;
    auto saved = quillmar::settings_file_text(*settings);
    FUZZ_REQUIRE(static_cast<bool>(saved));
    auto again = quillmar::parse_settings(*saved);
    FUZZ_REQUIRE(again && *again == *settings);
    return 0;
}
