#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillmar::test {

LoopbackServer::LoopbackServer(Scheme scheme) {
    if (scheme == Scheme::https) {
        cert_ = dir_ / "cert.pem";
        key_ = dir_ / "key.pem";
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
        scheme_ = "https";
    } else {
        server_ = std::make_unique<httplib::Server>();
        scheme_ = "http";
    }
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        SeenRequest seen{request.method, request.path, std::nullopt};
        if (request.has_header("Range")) seen.range = request.get_header_value("Range");
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be lost, so wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::serve_bytes(const std::string& path, std::string content) {
    server_->Get(path, [content = std::move(content)](const httplib::Request& request, httplib::Response& response) {
        auto start = range_start(request);
        if (!start) {
            response.set_content(content, "application/octet-stream");
            return;
        }
        if (*start >= content.size()) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
            return;
        }
        // The server library itself answers the range (206 and Content-Range).
        response.set_content(content, "application/octet-stream");
    });
}

void LoopbackServer::serve_chunked(const std::string& path, std::string content, std::size_t piece) {
    auto body = std::make_shared<const std::string>(std::move(content));
    server_->Get(path, [body, piece](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [body, piece](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= body->size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  sink.write(body->data() + offset,
                                                             std::min(piece, body->size() - offset));
                                                  return true;
                                              });
    });
}

std::vector<SeenRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<SeenRequest> LoopbackServer::requests_for(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (auto& seen : requests())
        if (seen.path == path) out.push_back(seen);
    return out;
}

void Gate::release() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, limit, [&] { return open_; });
}

std::optional<std::size_t> range_start(const httplib::Request& request) {
    if (!request.has_header("Range")) return std::nullopt;
    std::string value = request.get_header_value("Range");
    if (value.rfind("bytes=", 0) != 0 || value.back() != '-') return std::nullopt;
    return std::stoull(value.substr(6, value.size() - 7));
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::request_heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void ScriptedServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        std::string answer = script_(head);
        std::string_view rest = answer;
        while (!rest.empty()) {
            ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(connection);
    }
}

}  // namespace quillmar::test
