#pragma once
// The HTTP client port on WinHTTP: the system's proxy settings and
// certificate store, certificate and host-name checks always on, and a
// redirect never takes an https request to plain http. One session per call,
// so calls from several threads share nothing.

#include <string>

#include "platform/http.h"

namespace quillmar {

class WinHttpClient : public HttpClient {
  public:
    explicit WinHttpClient(std::string user_agent = "Quillmar")
        : user_agent_(std::move(user_agent)) {}

    // A time-out bounds the whole request, body included ("Timeout was
    // reached").
    Status get(const HttpGet& request, const std::function<bool(const HttpResponseHead&)>& on_head,
               const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override;
    Result<HttpResponse> post_json(const std::string& url, const std::string& body,
                                   std::chrono::milliseconds timeout) override;

  private:
    std::string user_agent_;
};

}  // namespace quillmar
