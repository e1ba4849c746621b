#pragma once
// A real HTTP or HTTPS server on the loopback interface for the tests
// (cpp-httplib on its own thread). Tests add their handlers before start();
// every request's path and Range header are recorded (bodies are not read
// yet at that point: handlers keep what they need).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quillmar::test {

struct SeenRequest {
    std::string method;
    std::string path;
    std::optional<std::string> range;
};

class LoopbackServer {
public:
    enum class Scheme { http, https };
    explicit LoopbackServer(Scheme scheme = Scheme::http);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();
    void stop();

    // "http://127.0.0.1:PORT" (or https).
    std::string base() const;
    std::string url(const std::string& path) const { return base() + path; }
    // The self-signed certificate of an HTTPS server, to trust in a client.
    const std::filesystem::path& certificate() const { return cert_; }

    // Serves `content` at `path` honouring "Range: bytes=N-" (206, or 416
    // past the end).
    void serve_bytes(const std::string& path, std::string content);
    // Serves `content` at `path` with no length in the head (chunked), in
    // pieces of at most `piece` bytes.
    void serve_chunked(const std::string& path, std::string content, std::size_t piece = 65536);

    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> requests_for(const std::string& path) const;

private:
    TempDir dir_;
    std::filesystem::path cert_;
    std::filesystem::path key_;
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// A bare loopback server that answers each connection with the bytes a test
// scripts (for answers the server library will not give, such as a full 200
// to a range request), then closes it.
class ScriptedServer {
public:
    using Script = std::function<std::string(const std::string& request_head)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string url(const std::string& path) const;
    std::vector<std::string> request_heads() const;

private:
    void serve();

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// Holds a server's handler until the test releases it, or, so that a test
// that fails cannot hang, until `limit` has passed. Released when destroyed.
class Gate {
public:
    ~Gate() { release(); }
    void release();
    // True when released, false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The byte offset of a "bytes=N-" Range value.
std::optional<std::size_t> range_start(const httplib::Request& request);

}  // namespace quillmar::test
