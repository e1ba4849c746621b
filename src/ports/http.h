#pragma once
// The HTTPS client: streaming GET with optional extra headers (Range), and a
// POST of a JSON body with a whole-request time-out. TLS is verified against
// the system's certificate store.
//
// A transfer that receives nothing for the client's stall limit (60 s unless
// the client is built with another) fails with `http_stall_text`: a slow
// link may take hours, a dead one ends.
//
// Threads: any thread; calls block until the transfer ends. Callbacks run on
// the calling thread. A callback answering false aborts the transfer, which
// then fails with the text "aborted".

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace quillmar {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponseHead {
    int status = 0;
    std::string status_text;  // "404 Not Found"; "599 <unknown status code>" for others
    std::optional<std::uint64_t> content_length;
    HttpHeaders headers;
};

struct HttpGet {
    std::string url;
    HttpHeaders headers;
    std::chrono::milliseconds timeout{0};  // 0: none
};

// "<code> <reason>" with the standard reason phrase, "<unknown status code>"
// in place of the phrase for codes that have none.
std::string http_status_text(int status);

inline constexpr std::chrono::milliseconds http_stall_limit{60000};
// "no data arrived for 60 s" (milliseconds when the limit is not whole seconds).
std::string http_stall_text(std::chrono::milliseconds limit);

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // `on_head` sees the final status line and headers as soon as they are
    // complete, before any body byte (so an answer cut after its head is
    // still an answer); then `on_chunk` each piece of the body as it arrives
    // (nothing is held whole).
    virtual Status get(const HttpGet& request,
                       const std::function<bool(const HttpResponseHead&)>& on_head,
                       const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) = 0;
    // The answer's head; its body is not read (the transfer ends with the head).
    virtual Result<HttpResponseHead> post_json(const std::string& url, const std::string& body,
                                               std::chrono::milliseconds timeout) = 0;
};

}  // namespace quillmar
