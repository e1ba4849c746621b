#include "loopback_server.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace quillmar::test {
namespace {

struct WinsockScope {
    WinsockScope() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockScope() { WSACleanup(); }
};

void ensure_winsock() {
    static WinsockScope scope;
}

SOCKET bound_socket(unsigned short& port) {
    ensure_winsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (s == INVALID_SOCKET ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "bind failed: " << WSAGetLastError();
        return s;
    }
    int size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return s;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool send_all(SOCKET s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = send(s, bytes.data() + sent,
                     static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listener_ = bound_socket(port_);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    closesocket(listener_);  // ends the blocked accept
    thread_.join();
}

void LoopbackServer::route(const std::string& method, const std::string& path, Route answer) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(answer);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LoopbackServer::requests_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<SeenRequest> out;
    for (const auto& request : seen_)
        if (request.path == path) out.push_back(request);
    return out;
}

void LoopbackServer::serve() {
    for (;;) {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        handle(client);
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

void LoopbackServer::handle(SOCKET client) {
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    SeenRequest request;
    std::size_t line_end = data.find("\r\n");
    std::string first = data.substr(0, line_end);
    std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    std::size_t at = line_end + 2;
    while (at < head_end) {
        std::size_t end = data.find("\r\n", at);
        std::string line = data.substr(at, end - at);
        at = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[lower(line.substr(0, colon))] =
            value == std::string::npos ? "" : line.substr(value);
    }
    request.body = data.substr(head_end + 4);
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
        std::size_t wanted = std::stoul(length->second);
        while (request.body.size() < wanted) {
            int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
    }
    Route route;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
        if (auto found = routes_.find(request.method + " " + request.path); found != routes_.end())
            route = found->second;
    }
    Answer answer = route ? route(request) : Answer{404, "Not Found", {}, {"no route"}};
    std::size_t total = 0;
    for (const auto& piece : answer.pieces) total += piece.size();
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (answer.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head +=
            "Content-Length: " + std::to_string(answer.announced_length.value_or(total)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // With a pause the head waits for the first piece: a slow answer.
    if (answer.pieces.empty() || answer.pause.count() == 0) {
        if (!send_all(client, std::exchange(head, std::string()))) return;
    }
    for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
        const std::string& piece = answer.pieces[i];
        std::this_thread::sleep_for(i == 1 ? std::max(answer.pause, answer.hold_after_first) : answer.pause);
        std::string out = std::exchange(head, std::string());
        if (answer.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        } else {
            out += piece;
        }
        if (!send_all(client, out)) return;
    }
    if (answer.chunked) send_all(client, "0\r\n\r\n");
}

unsigned short closed_port() {
    unsigned short port = 0;
    SOCKET s = bound_socket(port);
    closesocket(s);
    return port;
}

}  // namespace quillmar::test
