// The page server's request head and target readers. A head that parses has
// a token method, a target of visible ASCII and a Host without line breaks,
// and writing those fields back gives a head that parses to the same. A path
// that decodes is absolute and holds no NUL, "?", "#", "." or ".." segment.
#include <string>
#include <string_view>

#include "adapters/web/http_request.h"
#include "fuzz_check.h"

namespace {

bool is_allowed_path(const std::string& path) {
    if (!path.starts_with('/')) return false;
    if (path.find_first_of(std::string_view("\0?#", 3)) != std::string::npos) return false;
    std::string padded = path + "/";
    return padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos;
}

void check_path(std::string_view target) {
    auto path = quillmar::request_path(target);
    if (!path) {
        FUZZ_REQUIRE(path.error().status == 400);
        return;
    }
    FUZZ_REQUIRE(is_allowed_path(*path));
    FUZZ_REQUIRE(path->size() <= target.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = quillmar::fuzz::as_text(data, size);
    check_path(text);
    auto head = quillmar::parse_request_head(text);
    if (!head) {
        int status = head.error().status;
        FUZZ_REQUIRE(status == 400 || status == 505);
        return 0;
    }
    FUZZ_REQUIRE(!head->method.empty());
    FUZZ_REQUIRE(head->method.find_first_of(" \t\r\n") == std::string::npos);
    for (char c : head->target) FUZZ_REQUIRE(c > 0x20 && c < 0x7f);
    FUZZ_REQUIRE(head->minor_version >= 0 && head->minor_version <= 9);
    FUZZ_REQUIRE(head->minor_version == 0 || head->host);
    if (head->host) {
        FUZZ_REQUIRE(head->host->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        FUZZ_REQUIRE(head->host->empty() ||
                     (head->host->front() != ' ' && head->host->back() != ' '));
    }
    check_path(head->target);

    std::string again = head->method + " " + head->target + " HTTP/1." +
                        std::to_string(head->minor_version) + "\r\n";
    if (head->host) again += "Host: " + *head->host + "\r\n";
    again += "\r\n";
    auto reparsed = quillmar::parse_request_head(again);
    FUZZ_REQUIRE(reparsed);
    FUZZ_REQUIRE(reparsed->method == head->method && reparsed->target == head->target);
    FUZZ_REQUIRE(reparsed->minor_version == head->minor_version && reparsed->host == head->host);
    return 0;
}
