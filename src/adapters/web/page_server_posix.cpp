// The page server's sockets on POSIX systems; the stop signal is a pipe
// whose reading end becomes readable once a byte is written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "adapters/web/page_server_socket.h"
#include "util/io_platform.h"

namespace quillmar {
namespace {

// The handle is stored as intptr_t to fit both platforms; here it holds a plain int descriptor.
int fd(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Reads errno, so it must be called before anything else that could change it.
std::string last_error(const char* call) {
    return std::string(call) + ": " + os_io_error(static_cast<unsigned long>(errno)).text;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Port 0 asks the system to choose one when the address is bound. Port and address are stored in
// network byte order.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Status make_non_blocking(int handle) {
    int flags = fcntl(handle, F_GETFL);
    // Adds the flag to those already set; writing O_NONBLOCK alone would clear the others.
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0)
        return fail(last_error("fcntl"));
    return {};
}

}  // namespace

Socket::~Socket() {
    if (valid()) ::close(static_cast<int>(handle_));
}

// Closes the descriptor held so far before taking over the other. Without the self-check, a
// self-move would close the descriptor and lose it. The source is left invalid, so its destructor
// closes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

Result<StopSignal> StopSignal::make() {
    int ends[2];
    // pipe2 sets both flags while creating the pipe, so a fork and exec on another thread cannot
    // inherit the ends in between. Socket can own them because close works on any descriptor.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(last_error("pipe2"));
    StopSignal signal;
    signal.watched_ = Socket(ends[0]);
    signal.raiser_ = Socket(ends[1]);
    return signal;
}

StopSignal::~StopSignal() = default;

void StopSignal::raise() {
    // One byte stays unread in the pipe, so every wait sees it.
    char byte = 1;
    // The write does not block. Were the pipe full, the byte would be refused, but the reading end
    // would be readable already, which is all the waits need.
    [[maybe_unused]] auto written = ::write(fd(raiser_), &byte, 1);
}

std::intptr_t StopSignal::wait_handle() const { return watched_.handle(); }

// POSIX sockets need no start-up; the call exists for the Winsock side.
Status start_sockets() { return {}; }

// Binds to port 0, so the real port has to be asked for with local_port. On failure the error text
// is built before the listener is closed, while errno still belongs to the failed call.
Result<Socket> listen_on_loopback() {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return fail(last_error("socket"));
    sockaddr_in address = loopback_address(0);
    if (::bind(fd(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("bind"));
    if (::listen(fd(listener), SOMAXCONN) != 0) return fail(last_error("listen"));
    return listener;
}

Result<std::uint16_t> local_port(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(last_error("getsockname"));
    return ntohs(address.sin_port);
}

Result<Socket> accept_connection(const Socket& listener) {
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so the
    // flags are given again.
    int connection = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) return Socket(connection);
    // A connection that was reset while it waited is no failure of ours.
    if (would_block(errno) || errno == ECONNABORTED || errno == EINTR) return Socket();
    return fail(last_error("accept"));
}

Result<Socket> connect_to_loopback(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return fail(last_error("socket"));
    sockaddr_in address = loopback_address(port);
    if (::connect(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("connect"));
    // Switched after connecting: on a non-blocking socket connect would return with EINPROGRESS
    // instead of waiting for the result.
    if (auto made = make_non_blocking(fd(socket)); !made) return fail(made.error());
    return socket;
}

// Polls the socket and the stop pipe together, so raising the signal ends a wait that has no time
// limit.
Result<WaitResult> wait_for(const Socket& socket, Direction direction, const StopSignal& stop,
                            std::optional<std::chrono::milliseconds> timeout) {
    pollfd watched[2] = {
        {fd(socket), static_cast<short>(direction == Direction::receive ? POLLIN : POLLOUT), 0},
        {static_cast<int>(stop.wait_handle()), POLLIN, 0},
    };
    // poll takes -1 as no limit and 0 as a check without waiting.
    int milliseconds = timeout ? static_cast<int>(timeout->count()) : -1;
    int ready;
    do {
        ready = ::poll(watched, 2, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(last_error("poll"));
    // Looked at before the socket, so a stop wins even when data is ready, and a busy connection
    // cannot hold up the shutdown.
    if (watched[1].revents != 0) return WaitResult::stopped;
    if (ready == 0) return WaitResult::timed_out;
    // An error or hang-up shows in the next receive or send.
    return WaitResult::ready;
}

// Three outcomes: an error, an empty optional for nothing there yet, or a count. `size` must not
// be 0, or the result could not be told from the peer's end of stream.
Result<std::optional<std::size_t>> receive_some(const Socket& socket, char* buffer,
                                                std::size_t size) {
    for (;;) {
        auto received = ::recv(fd(socket), buffer, size, 0);
        if (received >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(received));
        if (errno == EINTR) continue;
        if (would_block(errno)) return std::optional<std::size_t>();
        return fail(last_error("recv"));
    }
}

// May take fewer bytes than given; send_all repeats with the rest.
Result<std::optional<std::size_t>> send_some(const Socket& socket, std::string_view bytes) {
    for (;;) {
        // No SIGPIPE when the peer has gone: the error comes back instead.
        auto sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
        if (errno == EINTR) continue;
        if (would_block(errno)) return std::optional<std::size_t>();
        return fail(last_error("send"));
    }
}

// The receiving half stays usable, which the drain after an answer depends on. The result is
// ignored, as a lost peer shows in the next receive.
void shutdown_sending(const Socket& socket) { ::shutdown(fd(socket), SHUT_WR); }

}  // namespace quillmar
