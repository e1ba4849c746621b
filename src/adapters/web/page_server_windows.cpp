// The page server's sockets on Winsock. The stop signal is a UDP socket
// connected to itself: raising it sends one datagram that is never read, so
// the socket stays readable for every select that watches it.
#include <winsock2.h>
#include <windows.h>

#include <climits>
#include <mutex>

#include "adapters/web/page_server_socket.h"
#include "util/io_platform.h"

namespace quillmar {
namespace {

// Socket::invalid is -1, which casts to the same bits as INVALID_SOCKET, so the two tests for a
// bad handle agree.
SOCKET sock(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }
SOCKET sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock keeps its error per thread and not in errno. It must be read before another Winsock call
// replaces it.
std::string last_error(const char* call) {
    return std::string(call) + ": " +
           os_io_error(static_cast<unsigned long>(WSAGetLastError())).text;
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Child processes of the program must not keep our sockets (and port) open.
Result<Socket> new_socket(int type, int protocol) {
    // Inheritance is ruled out at creation, so no child process started on another thread can pick
    // up the handle in between.
    SOCKET handle = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return fail(last_error("WSASocketW"));
    return Socket(static_cast<std::intptr_t>(handle));
}

Status make_non_blocking(const Socket& socket) {
    // Any value but zero turns non-blocking mode on.
    u_long on = 1;
    if (ioctlsocket(sock(socket), FIONBIO, &on) != 0) return fail(last_error("ioctlsocket"));
    return {};
}

// Winsock takes lengths as int. A text of 3221225472 bytes is offered as 2147483647, and send_all
// passes the rest in later rounds.
int clamp_length(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

Socket::~Socket() {
    // A Winsock handle has to be released with closesocket, not with CloseHandle.
    if (valid()) closesocket(sock(handle_));
}

// Lets go of the socket held so far, then leaves the source invalid so that one handle is not
// closed twice. Assigning to itself changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) closesocket(sock(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

// Winsock's select accepts sockets and not pipes, so the signal has to be a socket. Each step is
// needed for the next: binding gives it a port, getsockname tells which, and connecting to that
// port makes it its own peer.
Result<StopSignal> StopSignal::make() {
    auto socket = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket) return fail(socket.error());
    sockaddr_in address = loopback_address(0);
    if (bind(sock(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("bind"));
    int length = sizeof address;
    if (getsockname(sock(*socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(last_error("getsockname"));
    if (connect(sock(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("connect"));
    if (auto made = make_non_blocking(*socket); !made) return fail(made.error());
    StopSignal signal;
    // raiser_ stays invalid, since the same socket both sends and receives, and its destructor
    // then has nothing to close.
    signal.watched_ = std::move(*socket);
    return signal;
}

StopSignal::~StopSignal() = default;

void StopSignal::raise() {
    char byte = 1;
    // Needs no address because the socket is connected. A second raise would add another datagram
    // and change nothing for the waits.
    send(sock(watched_), &byte, 1, 0);
}

std::intptr_t StopSignal::wait_handle() const { return watched_.handle(); }

Status start_sockets() {
    static std::once_flag once;
    static int result = 0;
    // Runs once however many threads or servers call this; the others wait for it to end. The
    // result is kept, so a failed start-up is reported again to each later caller.
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    // WSAStartup returns its error code directly, so last_error would be the wrong source here.
    if (result != 0)
        return fail("WSAStartup: " + os_io_error(static_cast<unsigned long>(result)).text);
    return {};
}

Result<Socket> listen_on_loopback() {
    auto listener = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (!listener) return listener;
    // No other program may bind the same port and take our connections.
    BOOL exclusive = TRUE;
    // Must be set before the bind to have an effect on it.
    if (setsockopt(sock(*listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
        return fail(last_error("setsockopt"));
    sockaddr_in address = loopback_address(0);
    if (bind(sock(*listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("bind"));
    if (listen(sock(*listener), SOMAXCONN) != 0) return fail(last_error("listen"));
    // The accept loop takes connections until none is left, and would hang in the last accept if
    // the listener could block.
    if (auto made = make_non_blocking(*listener); !made) return fail(made.error());
    return listener;
}

Result<std::uint16_t> local_port(const Socket& socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(sock(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(last_error("getsockname"));
    return ntohs(address.sin_port);
}

Result<Socket> accept_connection(const Socket& listener) {
    SOCKET handle = accept(sock(listener), nullptr, nullptr);
    if (handle == INVALID_SOCKET) {
        // Saved in a variable because it is compared three times.
        int error = WSAGetLastError();
        // A connection that was reset while it waited is no failure of ours.
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR) return Socket();
        return fail(last_error("accept"));
    }
    // Owned from here on, so the failure return below closes it.
    Socket connection(static_cast<std::intptr_t>(handle));
    // accept has no flag against inheritance, so it is taken off afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    if (auto made = make_non_blocking(connection); !made) return fail(made.error());
    return connection;
}

Result<Socket> connect_to_loopback(std::uint16_t port) {
    auto socket = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (!socket) return socket;
    sockaddr_in address = loopback_address(port);
    if (connect(sock(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(last_error("connect"));
    // Comes after the connect, which on a non-blocking socket would return WSAEWOULDBLOCK before
    // the connection stands.
    if (auto made = make_non_blocking(*socket); !made) return fail(made.error());
    return socket;
}

Result<WaitResult> wait_for(const Socket& socket, Direction direction, const StopSignal& stop,
                            std::optional<std::chrono::milliseconds> timeout) {
    // select rewrites the sets to hold just the sockets that are ready, so they are filled afresh
    // on each call.
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(sock(stop.wait_handle()), &readable);
    // When receiving, the socket shares the readable set with the stop signal; when sending, it
    // stands alone in the writable one.
    FD_SET(sock(socket), direction == Direction::receive ? &readable : &writable);
    timeval limit{};
    if (timeout) {
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. Without a
        // timeout select gets a null pointer and waits without limit.
        limit.tv_sec = static_cast<long>(timeout->count() / 1000);
        limit.tv_usec = static_cast<long>(timeout->count() % 1000 * 1000);
    }
    // The first argument is ignored by Winsock.
    int ready = select(0, &readable, &writable, nullptr, timeout ? &limit : nullptr);
    if (ready == SOCKET_ERROR) return fail(last_error("select"));
    // The stop signal is tested ahead of the socket, so a server going away is not kept busy by a
    // client that goes on sending.
    if (FD_ISSET(sock(stop.wait_handle()), &readable)) return WaitResult::stopped;
    if (ready == 0) return WaitResult::timed_out;
    return WaitResult::ready;
}

Result<std::optional<std::size_t>> receive_some(const Socket& socket, char* buffer,
                                                std::size_t size) {
    int received = recv(sock(socket), buffer, clamp_length(size), 0);
    // Zero is passed on as a count and means the peer has finished sending; the empty optional
    // below means that nothing has arrived yet.
    if (received >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(received));
    if (WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
    return fail(last_error("recv"));
}

Result<std::optional<std::size_t>> send_some(const Socket& socket, std::string_view bytes) {
    int sent = send(sock(socket), bytes.data(), clamp_length(bytes.size()), 0);
    // The count can be lower than the length offered, so the caller must advance by it and not by
    // the whole text.
    if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
    if (WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
    return fail(last_error("send"));
}

// Stops sending alone, so what the client still sends can be read before the socket is closed.
void shutdown_sending(const Socket& socket) { shutdown(sock(socket), SD_SEND); }

}  // namespace quillmar
