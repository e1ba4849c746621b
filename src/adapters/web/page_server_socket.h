#pragma once
// The socket calls behind the page server, one implementation per platform
// (page_server_posix.cpp, page_server_windows.cpp). Every socket these make
// is non-blocking; a wait ends early when its stop signal is raised, which
// is how the server's threads learn that it is going away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillmar {

// Owns one socket (a file descriptor, or a Winsock SOCKET) and closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return handle_ != invalid; }
    std::intptr_t handle() const { return handle_; }

    static constexpr std::intptr_t invalid = -1;

private:
    std::intptr_t handle_ = invalid;
};

// Raised once, it stays raised: every wait on it, running or later, ends.
class StopSignal {
public:
    static Result<StopSignal> make();
    StopSignal(StopSignal&&) = default;
    StopSignal& operator=(StopSignal&&) = default;
    ~StopSignal();

    void raise();
    // What a wait watches besides its socket.
    std::intptr_t wait_handle() const;

private:
    StopSignal() = default;
    Socket watched_;  // POSIX: a pipe's reading end; Windows: a UDP socket
    Socket raiser_;   // POSIX: the pipe's writing end; unused on Windows
};

// Once per process before any other call here (Winsock's start-up).
Status start_sockets();

// A listening socket on 127.0.0.1 at a port the system picks.
Result<Socket> listen_on_loopback();
Result<std::uint16_t> local_port(const Socket& socket);

// The next waiting connection; an invalid socket when there is none now.
Result<Socket> accept_connection(const Socket& listener);

// A connection to 127.0.0.1:`port` (the tests' client).
Result<Socket> connect_to_loopback(std::uint16_t port);

enum class Direction { receive, send };
enum class WaitResult { ready, timed_out, stopped };

// Waits until `socket` can receive (or accept) or send, `stop` is raised, or
// `timeout` has passed (none: no time limit).
Result<WaitResult> wait_for(const Socket& socket, Direction direction, const StopSignal& stop,
                            std::optional<std::chrono::milliseconds> timeout);

// Bytes received into `buffer`: 0 when the peer has finished sending, none
// when nothing is there yet.
Result<std::optional<std::size_t>> receive_some(const Socket& socket, char* buffer,
                                                std::size_t size);
// Bytes sent from `bytes`; none when the send buffer is full.
Result<std::optional<std::size_t>> send_some(const Socket& socket, std::string_view bytes);

// Ends our sending half; the peer reads the end of the stream.
void shutdown_sending(const Socket& socket);

}  // namespace quillmar
