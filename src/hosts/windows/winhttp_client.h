#pragma once
// The HTTP client port on WinHTTP: the system's proxy settings and
// certificate store, certificate and host-name checks always on, and a
// redirect never takes an https request to plain http. One session per call,
// so calls from several threads share nothing.

#include <chrono>
#include <string>

#include "ports/http.h"

namespace quillmar {

class WinHttpClient : public HttpClient {
  public:
    // `stall_limit`: a call that receives nothing for this long fails (tests
    // shorten it).
    explicit WinHttpClient(std::string user_agent = "Quillmar",
                           std::chrono::milliseconds stall_limit = http_stall_limit)
        : user_agent_(std::move(user_agent)), stall_limit_(stall_limit) {}

    // A time-out bounds the whole request, body included ("Timeout was
    // reached").
    Status get(const HttpGet& request, const std::function<bool(const HttpResponseHead&)>& on_head,
               const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override;
    Result<HttpResponseHead> post_json(const std::string& url, const std::string& body,
                                       std::chrono::milliseconds timeout) override;

  private:
    std::string user_agent_;
    std::chrono::milliseconds stall_limit_;
};

}  // namespace quillmar
