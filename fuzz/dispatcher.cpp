// The command dispatcher's argument reading: the input is a command name, a
// line feed and the page's argument text. A known name is answered exactly
// once, an unknown one never; every answer is one JSON value. Each input runs
// on a fresh test platform (fake ports, its own temporary folder).
#include <string>

#include "commands/dispatcher.h"
#include "fuzz_check.h"
#include "support/fake_platform.h"
#include "util/json.h"
#include "util/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = quillmar::fuzz::as_text(data, size);
    auto line_end = input.find('\n');
    if (line_end == std::string_view::npos) return 0;
    quillmar::Invocation invocation{"main", std::string(input.substr(0, line_end)),
                                    std::string(input.substr(line_end + 1))};
    // Commands that read no arguments and answer from another thread (the
    // update check and model download tasks, with their real waits between
    // retries; the delayed exit after an elevated relaunch) stay out.
    for (const char* later : {"restart_elevated", "check_update", "download_model"})
        if (invocation.command == later) return 0;

    quillmar::test::TestPlatform platform;
    platform.use_log_file();
    int replies = 0;
    bool ok = false;
    std::string answer;
    bool handled = quillmar::handle_invoke(platform.the_app(), invocation,
                                           [&](bool resolved, std::string json) {
                                               ++replies;
                                               ok = resolved;
                                               answer = std::move(json);
                                           });
    FUZZ_REQUIRE(replies == (handled ? 1 : 0));
    if (handled && quillmar::is_valid_utf8(input)) {
        auto parsed = quillmar::parse_json(answer);
        FUZZ_REQUIRE(static_cast<bool>(parsed));
        FUZZ_REQUIRE(ok || parsed->kind == quillmar::JsonNode::Kind::string ||
                     parsed->kind == quillmar::JsonNode::Kind::object);
    }
    return 0;
}
