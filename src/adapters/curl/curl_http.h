#pragma once
// The HTTP client port on libcurl (Linux host). One easy handle per call, so
// calls from several threads never share state. TLS peers and host names are
// always verified against the system's certificate store, and a redirect
// never takes an https request to plain http. A caller may add
// certificates to that store (the tests add their own authority), never
// switch verification off.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ports/http.h"

namespace quillmar {

struct CurlHttpOptions {
    // PEM file of extra trusted certificates, added to the system store.
    std::optional<std::filesystem::path> extra_ca_file;
    std::string user_agent = "Quillmar";
    // A transfer that receives nothing for this long fails (tests shorten it).
    std::chrono::milliseconds stall_limit = http_stall_limit;
};

class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpOptions options = {});

    Status get(const HttpGet& request, const std::function<bool(const HttpResponseHead&)>& on_head,
               const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override;
    Result<HttpResponseHead> post_json(const std::string& url, const std::string& body,
                                       std::chrono::milliseconds timeout) override;

private:
    CurlHttpOptions options_;
    std::string extra_ca_pem_;
};

}  // namespace quillmar
