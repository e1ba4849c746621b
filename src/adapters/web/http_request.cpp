/*
 * Turns the raw bytes of a request head into a RequestHead, and a request target into a decoded
 * path. parse_request_head cuts the head into lines, hands the first to parse_request_line and
 * checks the rest as fields, keeping only Host. request_path is a separate step that takes the
 * target string. Both stop at the first breach with an HttpError holding the status to answer.
 */
#include "adapters/web/http_request.h"

#include <vector>

#include "util/text.h"

namespace quillmar {
namespace {

constexpr std::string_view line_end = "\r\n";

HttpError bad_request() { return {400}; }

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

// Field values: visible characters, space, tab and bytes above ASCII.
bool is_value_char(char c) {
    // char may be signed, which would make bytes from 0x80 up negative and fail the range test.
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

std::string_view trim_whitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns -1 for anything but a hex digit, which callers must test before doing arithmetic.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at the first two spaces: "GET /a HTTP/1.1" gives "GET", "/a" and "HTTP/1.1". A further
// space ends up in the version, where the length check refuses it.
Result<RequestHead, HttpError> parse_request_line(std::string_view line) {
    auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) return fail(bad_request());
    auto second_space = line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return fail(bad_request());
    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    std::string_view version = line.substr(second_space + 1);
    if (!is_token(method) || target.empty()) return fail(bad_request());
    for (char c : target) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return fail(bad_request());
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so the fixed positions 5 to 7 exist when they are read.
    if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) ||
        version[6] != '.' || !digit(version[7]))
        return fail(bad_request());
    // A well-formed version with another major number, such as HTTP/2.0, gets 505; a malformed one
    // has already got 400.
    if (version[5] != '1') return fail(HttpError{505});
    return RequestHead{std::string(method), std::string(target), version[7] - '0', std::nullopt};
}

}  // namespace

Result<RequestHead, HttpError> parse_request_head(std::string_view head) {
    if (!head.ends_with("\r\n\r\n")) return fail(bad_request());
    // Every line ends in CR LF; a CR or LF anywhere else is refused below.
    std::vector<std::string_view> lines;
    // Drops only the closing empty line's CR LF, so the last field line still has its own and the
    // loop can treat all lines alike.
    std::string_view rest = head.substr(0, head.size() - line_end.size());
    while (!rest.empty()) {
        auto end = rest.find(line_end);
        if (end == std::string_view::npos) return fail(bad_request());
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + line_end.size());
    }
    if (lines.empty()) return fail(bad_request());
    // An empty line here means that the head ended earlier and more bytes follow it, so it is
    // refused too.
    for (auto line : lines)
        if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos)
            return fail(bad_request());

    auto parsed = parse_request_line(lines.front());
    if (!parsed) return parsed;
    RequestHead request = std::move(*parsed);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The first colon ends the name, so "Host: a:80" keeps the port in its value.
        auto colon = line.find(':');
        // A folded line starts with white space, which is no token character
        // either, like a space before the colon.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return fail(bad_request());
        std::string_view value = line.substr(colon + 1);
        for (char c : value)
            if (!is_value_char(c)) return fail(bad_request());
        if (equals_ignoring_ascii_case(line.substr(0, colon), "host")) {
            // Refused even when both values are equal. An empty Host value counts as present,
            // since the test is on the optional and not on its text.
            if (request.host) return fail(bad_request());
            request.host = std::string(trim_whitespace(value));
        }
    }
    if (request.minor_version >= 1 && !request.host) return fail(bad_request());
    return request;
}

Result<std::string, HttpError> request_path(std::string_view target) {
    if (!target.starts_with('/')) return fail(bad_request());
    // The query goes before decoding, so only a literal "?" starts one. Without a "?", find gives
    // npos and substr keeps the whole target.
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '#' || byte <= 0x20 || byte >= 0x7f) return fail(bad_request());
        if (c != '%') {
            path += c;
            continue;
        }
        // Both digits must lie inside the target: in "/%4" the escape is at 1 and 1 + 2 reaches
        // the size 3, so it is refused.
        if (i + 2 >= target.size()) return fail(bad_request());
        int high = hex_value(target[i + 1]);
        int low = hex_value(target[i + 2]);
        if (high < 0 || low < 0) return fail(bad_request());
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0' || decoded == '?' || decoded == '#') return fail(bad_request());
        path += decoded;
        i += 2;
    }
    // Segments are checked on the decoded path, so "/%2e%2e/x" and "/a%2F.." are refused like
    // their plain spellings.
    std::string_view segments = path;
    while (!segments.empty()) {
        // path starts with "/", and each round removes text up to the next one, so there is always
        // a slash to drop here. The path "/" yields one empty segment, which is allowed.
        segments.remove_prefix(1);  // the '/' before the segment
        auto end = segments.find('/');
        std::string_view segment = segments.substr(0, end);
        if (segment == "." || segment == "..") return fail(bad_request());
        if (end == std::string_view::npos) break;
        segments.remove_prefix(end);
    }
    return path;
}

// The views point at string literals, so they stay valid for the whole run. A status outside the
// table gets the plain word "Error".
std::string_view status_reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

}  // namespace quillmar
