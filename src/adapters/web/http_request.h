#pragma once
// The page server's reading of a request head, as pure functions so that
// they can be tested as tables and fuzzed: the request line, the Host field,
// and the path that a request target names. Anything these do not accept is
// answered with the status they give and never reaches the page content.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillmar {

// The longest head the server reads; a longer one is answered with 431.
inline constexpr std::size_t max_request_head_bytes = 16384;

// A request that cannot be served: 400, 431 or 505.
struct HttpError {
    int status;
};

struct RequestHead {
    std::string method;  // as sent: methods are case-sensitive
    std::string target;  // the request target, as sent
    int minor_version;   // HTTP/1.<minor_version>
    std::optional<std::string> host;
};

// `head` is the whole head: the request line and every field line, each
// ending in CR LF, then the empty line. Folded lines, bare CR or LF, control
// characters in values, a space before a colon, and a second Host field are
// refused (400); so is HTTP/1.1 without Host. Versions other than 1.x: 505.
Result<RequestHead, HttpError> parse_request_head(std::string_view head);

// The decoded path of an origin-form target ("/a%20b?x" -> "/a b"): the
// query is dropped. Refused (400): another form, "#", a character that is
// no visible ASCII, a bad or "%00" escape, an escaped "?" or "#" (the key
// lookup would read them as the query), and "." or ".." segments.
Result<std::string, HttpError> request_path(std::string_view target);

// The reason phrase of a status the server answers with ("Not Found").
std::string_view status_reason(int status);

}  // namespace quillmar
