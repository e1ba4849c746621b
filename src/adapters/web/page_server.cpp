/*
 * Serves pages over HTTP with one accepting thread and one thread per connection. start() makes
 * the listener and the stop signal; the accept loop then takes each waiting socket and gives it a
 * thread, which reads one request head, builds the answer as a single string, sends it and drains
 * the rest. Connection threads read members that stay unchanged after construction, so the mutex
 * guards nothing but stopping_. Shutdown has two wake-ups: the stop signal ends socket waits and
 * the condition variable ends pauses, and both must come before the joins.
 */
#include "adapters/web/page_server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "adapters/web/http_request.h"
#include "util/log.h"
#include "util/text.h"
#include "util/threads.h"

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Browsers open a handful of connections per server; more than this at once
// is no page of ours, and each further one is closed at once.
constexpr std::size_t max_connections = 32;
// A client has this long for its whole head, and a full send buffer this long
// to drain before the connection is dropped.
constexpr Clock::duration head_time_limit = seconds(10);
constexpr milliseconds send_stall_limit = seconds(10);
// After an answer, what the client still sends is read and thrown away (up to
// these limits) before closing: closing with unread bytes would reset the
// connection and could lose the answer on its way.
constexpr Clock::duration drain_time_limit = seconds(2);
constexpr std::size_t drain_byte_limit = 1 << 20;

constexpr std::string_view head_end = "\r\n\r\n";

// Rounds up, so that 0.3 ms left gives a wait of 1 ms instead of a busy poll with 0. A deadline
// that has passed gives 0, because a negative timeout would make poll wait without limit.
milliseconds time_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0));
}

// A CR or LF inside a value would end its header line early, and the rest would be read as further
// fields or as the body. An empty text passes.
bool is_header_value(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string status_line(int status) {
    return "HTTP/1.1 " + to_text(status) + " " + std::string(status_reason(status)) + "\r\n";
}

// `extra_fields` is inserted as it stands, so each field in it must bring its own CRLF.
// Content-Length counts the body even when `with_body` is false, which is how HEAD reports the
// size a GET would get.
std::string error_answer(int status, bool with_body, std::string_view extra_fields = {}) {
    std::string body = std::string(status_reason(status)) + "\n";
    std::string answer = status_line(status);
    answer += "Content-Type: text/plain; charset=utf-8\r\n";
    answer += "Content-Length: " + to_text(static_cast<std::uint64_t>(body.size())) + "\r\n";
    answer += "X-Content-Type-Options: nosniff\r\n";
    answer += "Cache-Control: no-store\r\n";
    answer += extra_fields;
    answer += "Connection: close\r\n\r\n";
    if (with_body) answer += body;
    return answer;
}

// The whole answer to one request head.
std::string answer_request(std::string_view head_text, const WebContent& content,
                           const std::string& policy, const std::string& host) {
    // The method is unknown when the head cannot be parsed, so this error goes out with its body.
    auto head = parse_request_head(head_text);
    if (!head) return error_answer(head.error().status, true);
    bool with_body = head->method != "HEAD";
    // Nothing about the pages goes to a request meant for another name.
    if (head->host != host) return error_answer(421, with_body);
    if (head->method != "GET" && head->method != "HEAD")
        return error_answer(405, true, "Allow: GET, HEAD\r\n");
    auto path = request_path(head->target);
    if (!path) return error_answer(path.error().status, with_body);

    std::string key = content.key_for_path(*path);
    auto body = content.load(key);
    if (!body) return error_answer(404, with_body);
    std::string type = content.content_type(key);
    std::string page = page_policy(policy, content, key);
    // Both texts derive from the content and the policy and go into header lines below, so they
    // are checked before any of the answer is built.
    if (!is_header_value(type) || !is_header_value(page)) {
        append_log("page server: the headers of " + key + " hold a line break");
        return error_answer(500, with_body);
    }
    std::string answer = status_line(200);
    answer += "Content-Type: " + type + "\r\n";
    answer += "Content-Length: " + to_text(static_cast<std::uint64_t>(body->size())) + "\r\n";
    answer += "Content-Security-Policy: " + page + "\r\n";
    answer += "X-Content-Type-Options: nosniff\r\n";
    answer += "Cache-Control: no-store\r\n";
    // Pages of other sites may not embed our files either.
    answer += "Cross-Origin-Resource-Policy: same-origin\r\n";
    answer += "Connection: close\r\n\r\n";
    if (with_body) answer += *body;
    return answer;
}

}  // namespace

// The accepting thread keeps these records behind pointers, so the address a connection thread
// holds stays the same while the list changes. `finished` is the last thing that thread writes.
struct PageServer::Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
};

// Each step needs the one before it: sockets need the start-up, and the port exists once the
// listener is bound. On an early return the locals close whatever was already opened.
Result<std::unique_ptr<PageServer>> PageServer::start(WebContent content, std::string policy) {
    const std::string failed = "cannot start the page server: ";
    if (auto started = start_sockets(); !started) return fail(failed + started.error());
    auto listener = listen_on_loopback();
    if (!listener) return fail(failed + listener.error());
    auto port = local_port(*listener);
    if (!port) return fail(failed + port.error());
    auto stop = StopSignal::make();
    if (!stop) return fail(failed + stop.error());
    std::unique_ptr<PageServer> server(new PageServer(
        std::move(content), std::move(policy), std::move(*listener), std::move(*stop), *port));
    try {
        // Started last, on a fully built object. The raw pointer stays good when the unique_ptr is
        // moved to the caller, since the object itself does not move and its destructor joins this
        // thread.
        server->accept_thread_ = std::thread([self = server.get()] {
            set_current_thread_name("page server");
            self->accept_connections();
        });
    } catch (const std::system_error& e) {
        // No thread was stored in this case, so the destructor that runs here finds accept_thread_
        // not joinable and skips that join.
        return fail(failed + e.what());
    }
    return server;
}

PageServer::PageServer(WebContent content, std::string policy, Socket listener, StopSignal stop,
                       std::uint16_t port)
    : content_(std::move(content)),
      policy_(std::move(policy)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      host_("127.0.0.1:" + to_text(static_cast<unsigned>(port))),
      origin_("http://" + host_) {}

PageServer::~PageServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise pause could test the flag, miss the notification that
        // follows and sleep for its full time.
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    stop_.raise();
    // The accepting thread goes first, because it may still add to connections_. After this join
    // the list can be walked without a lock.
    if (accept_thread_.joinable()) accept_thread_.join();
    for (auto& connection : connections_) connection->thread.join();
}

// The predicate covers both a stop that came before the call and a spurious wake-up, neither of
// which may be mistaken for time that has passed.
bool PageServer::pause(milliseconds duration) {
    std::unique_lock lock(mutex_);
    stopping_changed_.wait_for(lock, duration, [&] { return stopping_; });
    return !stopping_;
}

void PageServer::accept_connections() {
    bool failing = false;
    for (;;) {
        auto waited = wait_for(listener_, Direction::receive, stop_, std::nullopt);
        if (!waited) {
            append_log("page server: " + waited.error());
            // A wait that keeps failing returns at once, so this pause limits the loop to about
            // one log line a second.
            if (!pause(seconds(1))) return;
            continue;
        }
        if (*waited == WaitResult::stopped) return;
        if (*waited != WaitResult::ready) continue;
        // Everything that waits, then back to waiting.
        for (;;) {
            auto accepted = accept_connection(listener_);
            if (!accepted) {
                // Out of descriptors, say: log once, and do not spin.
                if (!failing) append_log("page server: " + accepted.error());
                failing = true;
                // The connection that could not be accepted keeps the listener readable, and the
                // outer wait would return immediately. With this pause there are about five tries
                // a second.
                if (!pause(milliseconds(200))) return;
                break;
            }
            // An empty result counts as success too, so the next failure after it is logged again.
            failing = false;
            if (!accepted->valid()) break;
            take_connection(std::move(*accepted));
        }
    }
}

void PageServer::take_connection(Socket socket) {
    // Finished threads are removed before counting: with 32 records of which 3 have ended, 29
    // remain and the new connection is taken.
    join_finished();
    if (connections_.size() >= max_connections) return;  // closes it
    auto connection = std::make_unique<Connection>();
    Connection* record = connection.get();
    try {
        record->thread = std::thread([this, record, socket = std::move(socket)]() mutable {
            set_current_thread_name("page connection");
            guarded("page server: a request", [&] { serve(socket); });
            // Closed before the record is marked, so a finished record holds no open socket. The
            // lambda is mutable for this assignment.
            socket = Socket();
            record->finished.store(true);
        });
    } catch (const std::system_error& e) {
        // The socket was moved into the lambda and is closed with it, and the record goes away
        // without a thread to join.
        append_log(std::string("page server: no thread for a connection: ") + e.what());
        return;
    }
    connections_.push_back(std::move(connection));
}

void PageServer::join_finished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Once the flag is set the thread has nothing left to do but return, so the join hardly
        // holds up accepting.
        if ((*it)->finished.load()) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void PageServer::serve(const Socket& socket) const {
    // One deadline spans all reads: if 7 seconds went by on the first pieces, the next wait gets
    // 3. Sending bytes singly does not extend it.
    auto deadline = Clock::now() + head_time_limit;
    std::string head;
    std::size_t end = std::string::npos;
    char buffer[4096];
    while (end == std::string::npos && head.size() < max_request_head_bytes) {
        auto waited = wait_for(socket, Direction::receive, stop_, time_left(deadline));
        if (!waited) {
            append_log("page server: " + waited.error());
            return;
        }
        if (*waited != WaitResult::ready) return;  // too slow, or the server is stopping
        // Keeps the head within max_request_head_bytes. The loop condition makes this at least 1,
        // which matters because a read of size 0 would look like the end of the stream.
        std::size_t room = std::min(sizeof buffer, max_request_head_bytes - head.size());
        auto received = receive_some(socket, buffer, room);
        if (!received || (*received && **received == 0)) return;  // reset, or gone mid-head
        if (!*received) continue;
        // Steps back three bytes to find an end mark split between two reads. If 100 bytes end in
        // "\r\n\r", the search after the next read starts at 97.
        std::size_t searched =
            head.size() < head_end.size() ? 0 : head.size() - (head_end.size() - 1);
        head.append(buffer, **received);
        end = head.find(head_end, searched);
    }
    // Bytes that came after the blank line are cut off: a mark found at 60 leaves 64 bytes to
    // parse.
    if (end != std::string::npos) head.resize(end + head_end.size());
    std::string answer = end == std::string::npos
                             ? error_answer(431, true)
                             : answer_request(head, content_, policy_, host_);
    if (!send_all(socket, answer)) return;
    // The client sees the end of the answer first, while our receiving half stays open for the
    // drain.
    shutdown_sending(socket);
    drain(socket);
}

bool PageServer::send_all(const Socket& socket, std::string_view bytes) const {
    while (!bytes.empty()) {
        auto sent = send_some(socket, bytes);
        if (!sent) return false;  // the client has gone
        if (*sent) {
            // A send may take part of the text: of 10000 bytes with 4096 taken, 5904 stay for the
            // next round.
            bytes.remove_prefix(**sent);
            continue;
        }
        // The limit starts anew with each wait, so it measures a standstill and not the length of
        // the whole transfer.
        auto waited = wait_for(socket, Direction::send, stop_, send_stall_limit);
        if (!waited) {
            append_log("page server: " + waited.error());
            return false;
        }
        if (*waited != WaitResult::ready) return false;
    }
    return true;
}

void PageServer::drain(const Socket& socket) const {
    auto deadline = Clock::now() + drain_time_limit;
    std::size_t drained = 0;
    char buffer[4096];
    // Tested before each read, so the total can pass the limit by at most 4095 bytes. Failures
    // here go unlogged, since the answer has already been handed over.
    while (drained < drain_byte_limit) {
        auto waited = wait_for(socket, Direction::receive, stop_, time_left(deadline));
        if (!waited || *waited != WaitResult::ready) return;
        auto received = receive_some(socket, buffer, sizeof buffer);
        if (!received || (*received && **received == 0)) return;
        if (*received) drained += **received;
    }
}

}  // namespace quillmar
