#pragma once
// The loopback page server, for web views that cannot serve the pages under
// a scheme of our own (WebView2 through the webview library): the content's
// files over HTTP on 127.0.0.1 at a port the system picks, each page with its
// security policy as a header. Page origin: "http://127.0.0.1:<port>".
//
// Only GET and HEAD. A request must name this server in its Host field
// exactly ("127.0.0.1:<port>"), so that a site whose name was made to resolve
// to 127.0.0.1 (DNS rebinding) cannot read the pages; other requests are
// answered with an error status and never reach the content.
//
// One thread accepts; each connection has a short-lived thread of its own
// with time limits, so a slow client holds up no other one. Every answer
// closes its connection. `content`'s functions are called on those threads.
// Destroying the server stops accepting, ends the connections still open and
// joins every thread it started.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/web/page_server_socket.h"
#include "adapters/web/web_content.h"
#include "util/result.h"

namespace quillmar {

class PageServer {
public:
    // Listens on 127.0.0.1 at a port the system picks and serves `content`
    // with `policy` (see page_policy). Fails when the socket or the accepting
    // thread cannot be made.
    static Result<std::unique_ptr<PageServer>> start(WebContent content, std::string policy);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // "http://127.0.0.1:<port>"
    const std::string& origin() const { return origin_; }

private:
    struct Connection;

    PageServer(WebContent content, std::string policy, Socket listener, StopSignal stop,
               std::uint16_t port);
    void accept_connections();
    void take_connection(Socket socket);
    void serve(const Socket& socket) const;
    bool send_all(const Socket& socket, std::string_view bytes) const;
    void drain(const Socket& socket) const;
    // Joins the connection threads that have ended.
    void join_finished();
    // Sleeps unless the server is being stopped; false when it is.
    bool pause(std::chrono::milliseconds duration);

    WebContent content_;
    std::string policy_;
    Socket listener_;
    StopSignal stop_;
    std::string host_;  // "127.0.0.1:<port>"
    std::string origin_;

    std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;

    std::thread accept_thread_;
    // Touched by the accepting thread only, and by the destructor once that ended.
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace quillmar
