#include "support/http_server.h"

#include <cstdlib>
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

std::optional<std::size_t> range_start(const httplib::Request& request) {
    if (!request.has_header("Range")) return std::nullopt;
    std::string value = request.get_header_value("Range");
    if (value.rfind("bytes=", 0) != 0 || value.back() != '-') return std::nullopt;
    return std::stoull(value.substr(6, value.size() - 7));
}

}  // namespace quillmar::test
