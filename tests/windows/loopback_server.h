#pragma once
// A small HTTP/1.1 server on 127.0.0.1 inside the test program (Winsock),
// for the WinHTTP client's tests. One connection at a time; every answer
// closes its connection.

#include <winsock2.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::test {

struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// How the server answers; `pieces` are written one by one with `pause`
// before each, so a client sees the body arrive over time.
struct Answer {
    Answer(int status, std::string reason,
           std::vector<std::pair<std::string, std::string>> headers = {},
           std::vector<std::string> pieces = {})
        : status(status),
          reason(std::move(reason)),
          headers(std::move(headers)),
          pieces(std::move(pieces)) {}

    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    // Silence after the head and the first piece, before the rest: a peer
    // that stops sending.
    std::chrono::milliseconds hold_after_first{0};
    bool chunked = false;
    // Content-Length to announce; unset: the pieces' total (none when chunked).
    std::optional<std::size_t> announced_length;
};

using Route = std::function<Answer(const SeenRequest&)>;

class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void route(const std::string& method, const std::string& path, Route answer);
    std::string url(const std::string& path) const;
    std::vector<SeenRequest> requests_for(const std::string& path);

  private:
    void serve();
    void handle(SOCKET client);

    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port();

}  // namespace quillmar::test
