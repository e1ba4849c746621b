/*
 * Starts a PageServer on a loopback port and talks to it over plain sockets, so a test controls
 * the exact bytes and how they are cut up. start_server hands it a WebContent and the base policy,
 * Client sends a request and reads until the connection ends, and read_reply splits the raw
 * answer. Reading to the end works because the server closes after one answer. The last test
 * destroys the server while clients are still connected.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/web/http_request.h"
#include "adapters/web/page_server.h"
#include "adapters/web/page_server_socket.h"
#include "adapters/web/web_content.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

// Only a guard against a hang: no answer here takes more than moments.
constexpr std::chrono::seconds guard(30);

// The policy sent with a file that has no script hashes. For a page with hashes, a script-src part
// is appended, as in "; script-src 'self' 'sha256-fixture'".
const std::string policy = "default-src 'self'; img-src 'self' data:";

struct Reply {
    int status = 0;
    std::map<std::string, std::string> fields;  // names in lower case
    std::string body;
};

// Expects the whole answer, up to the end of the stream. Without a complete head it records a
// failure and returns status 0, so the caller's own checks fail too.
Reply read_reply(const std::string& raw) {
    Reply reply;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) {
        ADD_FAILURE() << "no answer head in: " << raw.substr(0, 200);
        return reply;
    }
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t line = raw.find("\r\n") + 2;
    // end is where the last field's own CR LF begins. After that field, line is end + 2 and the
    // loop stops; a head without fields starts there and is never entered.
    while (line < end) {
        std::size_t next = raw.find("\r\n", line);
        std::string field = raw.substr(line, next - line);
        std::size_t colon = field.find(": ");
        std::string name = field.substr(0, colon);
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A field sent twice would otherwise go unnoticed, as the assignment below overwrites the
        // first value.
        EXPECT_FALSE(reply.fields.contains(name)) << name;
        reply.fields[name] = field.substr(colon + 2);
        line = next + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

std::uint16_t port_of(const PageServer& server) {
    const std::string& origin = server.origin();
    return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

std::string host_of(const PageServer& server) { return server.origin().substr(7); }

// A client on the server's own socket calls, waiting with a guard.
class Client {
public:
    // Failures are recorded with EXPECT, because ASSERT returns from the function and cannot be
    // used in a constructor.
    explicit Client(const PageServer& server) {
        auto connected = connect_to_loopback(port_of(server));
        EXPECT_TRUE(connected) << connected.error();
        if (connected) socket_ = std::move(*connected);
        auto made = StopSignal::make();
        EXPECT_TRUE(made) << made.error();
        if (made) never_raised_ = std::make_unique<StopSignal>(std::move(*made));
    }

    // Returns when all bytes are handed to the socket. A failed ASSERT leaves only this method, so
    // the test goes on and fails again at what it reads.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto sent = send_some(socket_, bytes);
            ASSERT_TRUE(sent) << sent.error();
            // There are three outcomes: an error, a number of bytes taken, or an empty optional
            // when the socket takes nothing right now. Only the last one leads to the wait below.
            if (*sent) {
                bytes.remove_prefix(**sent);
                continue;
            }
            auto waited = wait_for(socket_, Direction::send, *never_raised_, guard);
            ASSERT_TRUE(waited && *waited == WaitResult::ready) << "the server reads nothing";
        }
    }

    // Everything up to the end of the stream (a reset ends it too).
    std::string read_to_end() {
        std::string all;
        char buffer[65536];
        for (;;) {
            auto waited = wait_for(socket_, Direction::receive, *never_raised_, guard);
            if (!waited || *waited != WaitResult::ready) {
                ADD_FAILURE() << "the connection stays open";
                return all;
            }
            auto received = receive_some(socket_, buffer, sizeof buffer);
            // A count of 0 is the orderly end of the stream, and an error is treated as the end
            // too. An empty optional means that nothing was there after all, so the loop waits
            // again.
            if (!received || (*received && **received == 0)) return all;
            if (*received) all.append(buffer, **received);
        }
    }

    // The next bytes that arrive.
    std::string read_some() {
        char buffer[4096];
        auto waited = wait_for(socket_, Direction::receive, *never_raised_, guard);
        if (!waited || *waited != WaitResult::ready) {
            ADD_FAILURE() << "nothing arrives";
            return "";
        }
        auto received = receive_some(socket_, buffer, sizeof buffer);
        return received && *received ? std::string(buffer, **received) : std::string();
    }

    // True while the server has neither answered nor closed.
    bool still_waiting() {
        char byte;
        // Does not wait. Nothing to read gives an empty optional and so true; a closed connection
        // gives a count of 0 and so false. A byte that has arrived is consumed, so the answer can
        // no longer be read whole after a false.
        auto received = receive_some(socket_, &byte, 1);
        return received && !*received;
    }

    // Good for one request per client, since it reads to the end of the connection. All of the
    // request is sent before anything is read, so with a large one the server has to keep reading
    // or send gives up at the guard.
    Reply exchange(std::string_view request) {
        send(request);
        return read_reply(read_to_end());
    }

private:
    Socket socket_;
    // wait_for requires a signal. This one is not raised, so a wait here ends by readiness, an
    // error or the guard.
    std::unique_ptr<StopSignal> never_raised_;
};

Reply get(const PageServer& server, const std::string& target, const std::string& method = "GET") {
    return Client(server).exchange(method + " " + target + " HTTP/1.1\r\nHost: " + host_of(server) +
                                   "\r\nAccept: */*\r\n\r\n");
}

// Returns null when the start fails, so callers have to check the pointer before using it.
std::unique_ptr<PageServer> start_server(WebContent content) {
    auto started = PageServer::start(std::move(content), policy);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

// Holds an empty line, a NUL and bytes that are not valid UTF-8. The s suffix keeps what follows
// the NUL, and read_reply is not misled by the empty line because it splits at the first one,
// after the head.
const std::string fixture_script = "const a = 1;\r\n\r\n\0\xff\xfe end"s;

// A few files: a page with a script hash, a script of awkward bytes, and one
// larger than any socket buffer.
WebContent fixture_content() {
    // Static, so the callbacks can use it without a capture and it outlives the WebContent that
    // holds them. It is const after its first build, so connections served at the same time can
    // read it without a lock.
    static const auto files = [] {
        // std::less<> lets find take the string_view key directly, without building a string.
        std::map<std::string, std::string, std::less<>> files;
        files["/index.html"] = "<!doctype html><title>fixture</title>";
        files["/assets/app.js"] = fixture_script;
        files["/big.bin"] = std::string(16u << 20, 'x');
        return files;
    }();
    WebContent content;
    // No value means that there is no such file, which the server answers with 404.
    content.load = [](std::string_view key) -> std::optional<std::string> {
        auto found = files.find(key);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    // Only the root is mapped to another key; any other path is its own key.
    content.key_for_path = [](std::string_view path) {
        return path == "/" ? std::string("/index.html") : std::string(path);
    };
    content.script_hashes = [](std::string_view key) {
        return key == "/index.html" ? std::vector<std::string>{"'sha256-fixture'"}
                                    : std::vector<std::string>{};
    };
    content.content_type = [](std::string_view key) {
        return std::string(key.ends_with(".html") ? "text/html" : "text/javascript");
    };
    content.check_plugin_command = [](std::string_view, std::string_view, bool) {
        return Status();
    };
    return content;
}

// The length is passed apart from the body, because an answer to HEAD states a length but carries
// no body. A missing field makes at() throw, which gtest reports as a failure of the test.
void expect_page_fields(const Reply& reply, const std::string& type, const std::string& csp,
                        std::size_t length) {
    EXPECT_EQ(reply.fields.at("content-type"), type);
    EXPECT_EQ(reply.fields.at("content-security-policy"), csp);
    EXPECT_EQ(reply.fields.at("content-length"), std::to_string(length));
    EXPECT_EQ(reply.fields.at("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.fields.at("cache-control"), "no-store");
    EXPECT_EQ(reply.fields.at("connection"), "close");
}

TEST(PageServer, ServesTheEmbeddedShellWithItsScriptHashInThePolicy) {
    WebContent content = embedded_web_content();
    auto shell = content.load("/index.html");
    ASSERT_TRUE(shell);
    std::string csp = page_policy(policy, content, "/index.html");
    // The expected policy comes from page_policy itself, so comparing it with the answer would not
    // show a missing hash. This check does.
    ASSERT_NE(csp.find("; script-src 'self' 'sha256-"), std::string::npos) << csp;
    auto server = start_server(content);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->origin().starts_with("http://127.0.0.1:")) << server->origin();
    EXPECT_NE(port_of(*server), 0);
    // The root and a query name the shell too.
    for (const char* target : {"/index.html", "/", "/index.html?lang=de", "/?"}) {
        Reply reply = get(*server, target);
        EXPECT_EQ(reply.status, 200) << target;
        // Compared inside EXPECT_TRUE, so a failure does not print both whole files.
        EXPECT_TRUE(reply.body == *shell) << target;
        expect_page_fields(reply, content.content_type("/index.html"), csp, shell->size());
    }
}

TEST(PageServer, ServesFilesByteForByteWithThePolicyTheyHave) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    Reply script = get(*server, "/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.body == fixture_script);
    expect_page_fields(script, "text/javascript", policy, fixture_script.size());
    EXPECT_EQ(script.fields.at("cross-origin-resource-policy"), "same-origin");

    // HEAD: the same fields, no body.
    Reply head = get(*server, "/", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The length is that of the body a GET would bring, 37 bytes here, although none were sent.
    expect_page_fields(head, "text/html", policy + "; script-src 'self' 'sha256-fixture'",
                       std::string("<!doctype html><title>fixture</title>").size());
    Reply missing = get(*server, "/nothing.js", "HEAD");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
}

// Some requests are wrong in two ways and show which check wins. A POST with a foreign Host gets
// 421, so the host is judged before the method. "OPTIONS *" gets 405, so the method is judged
// before the target. A missing Host is 400 in HTTP/1.1, where the head is malformed, but 421 in
// HTTP/1.0, where it may be left out.
TEST(PageServer, AnswersWhatItDoesNotServeWithAnErrorStatus) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    std::string host = host_of(*server);
    std::string port = std::to_string(port_of(*server));
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GET /nothing.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 404},
        {"GET /assets HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 404},
        {"POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n", 405},
        {"OPTIONS * HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 405},
        {"get / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 405},
        // Only the server's own name: not another name that resolves here.
        {"GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1" + port + "\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: \r\n\r\n", 421},
        {"GET / HTTP/1.0\r\n\r\n", 421},
        {"POST / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET /a/../index.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET /%2e%2e/index.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET /index.html%00 HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET /index.html%3F HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET / HTTP/1.1\nHost: " + host + "\n\n", 431},  // never ends as a head must
        {"GET / HTTP/2.0\r\nHost: " + host + "\r\n\r\n", 505},
    };
    for (const auto& c : cases) {
        Client client(*server);
        client.send(c.request);
        // Without this the server would go on waiting for the end of the head, and read_to_end
        // would fail at the guard.
        if (c.status == 431) {
            // A head without CR LF CR LF ends only at the size limit.
            client.send(std::string(max_request_head_bytes, 'a'));
        }
        Reply reply = read_reply(client.read_to_end());
        EXPECT_EQ(reply.status, c.status) << c.request;
        // The [] operator gives an empty text for a missing field, so the comparison fails with
        // the request in its message instead of throwing.
        EXPECT_EQ(reply.fields["content-type"], "text/plain; charset=utf-8") << c.request;
        EXPECT_EQ(reply.fields["content-length"], std::to_string(reply.body.size())) << c.request;
        EXPECT_EQ(reply.fields["x-content-type-options"], "nosniff") << c.request;
        EXPECT_EQ(reply.fields["connection"], "close") << c.request;
        EXPECT_FALSE(reply.fields.contains("content-security-policy")) << c.request;
        EXPECT_EQ(reply.fields.contains("allow"), c.status == 405) << c.request;
        if (c.status == 405) {
            EXPECT_EQ(reply.fields["allow"], "GET, HEAD");
        }
    }
}

TEST(PageServer, ReadsHeadsUpToTheSizeLimitAndRefusesLongerOnes) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    std::string start = "GET /assets/app.js HTTP/1.1\r\nHost: " + host_of(*server) + "\r\nX-Fill: ";
    std::string end = "\r\n\r\n";
    // start, fill and end add up to exactly the limit, with the closing empty line counted in.
    // That head is still served, and one more byte gets 431.
    std::size_t fill = max_request_head_bytes - start.size() - end.size();
    EXPECT_EQ(Client(*server).exchange(start + std::string(fill, 'a') + end).status, 200);
    Reply refused = Client(*server).exchange(start + std::string(fill + 1, 'a') + end);
    EXPECT_EQ(refused.status, 431);
    // Much more than the limit: the client still gets its whole answer.
    Reply long_refused = Client(*server).exchange(start + std::string(200000, 'a') + end);
    EXPECT_EQ(long_refused.status, 431);
    EXPECT_EQ(long_refused.body, "Request Header Fields Too Large\n");
}

// Closing a socket that still holds unread bytes can make TCP reset the connection and discard an
// answer the client has not read yet. So the server has to take in what follows the head, even
// though it makes no use of it.
TEST(PageServer, AnswersOnlyTheHeadAndInFullWhenMoreFollowsIt) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    std::string host = host_of(*server);
    // A body nobody reads: the answer still arrives whole before the close.
    Reply posted = Client(*server).exchange("POST / HTTP/1.1\r\nHost: " + host +
                                            "\r\nContent-Length: 300000\r\n\r\n" +
                                            std::string(300000, 'b'));
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.body, "Method Not Allowed\n");
    // A second request on the same connection gets no answer: one per connection.
    std::string request = "GET /assets/app.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::string second = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    Reply first = Client(*server).exchange(request + second);
    EXPECT_EQ(first.status, 200);
    // An answer to the second request would stand behind the first body, so the exact comparison
    // also shows that there was none.
    EXPECT_TRUE(first.body == fixture_script);
}

TEST(PageServer, ASlowClientHoldsUpNoOther) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    std::string request = "GET /assets/app.js HTTP/1.1\r\nHost: " + host_of(*server) + "\r\n\r\n";
    Client slow(*server);
    // Ten bytes are "GET /asset", which leaves the server waiting in the middle of the request
    // line while the other client is served.
    slow.send(request.substr(0, 10));
    Reply other = get(*server, "/index.html");
    EXPECT_EQ(other.status, 200);
    // The other client had its answer while this one was still being waited for.
    EXPECT_TRUE(slow.still_waiting());
    // The rest a byte at a time: a head may come in any pieces.
    for (std::size_t i = 10; i < request.size(); ++i) slow.send(request.substr(i, 1));
    Reply late = read_reply(slow.read_to_end());
    EXPECT_EQ(late.status, 200);
    EXPECT_TRUE(late.body == fixture_script);
}

// Each of the three connections is held up at a different point: before the first byte, within the
// head, and while sending the answer. Destroying the server has to end all of them without waiting
// for the clients.
TEST(PageServer, StopsWhileClientsAreConnected) {
    auto server = start_server(fixture_content());
    ASSERT_TRUE(server);
    std::string host = host_of(*server);
    Client idle(*server);
    Client partial(*server);
    partial.send("GET / HTTP/1.1\r\nHost: ");
    // Asks for more than the socket buffers hold and never reads it.
    Client stalled(*server);
    stalled.send("GET /big.bin HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // Seeing the start of the answer proves that the server is already sending. At most 4096 of
    // the 16 MiB are read here, so most of the file is still to come when the server stops.
    EXPECT_TRUE(stalled.read_some().starts_with("HTTP/1.1 200 OK\r\n"));
    // Connections are taken in order: the first two have their threads too.
    EXPECT_EQ(get(*server, "/").status, 200);

    // Runs the destructor on this thread with the three clients still open. If it waited for one
    // of them to finish, the test would hang here.
    server.reset();
    // Every connection ends: the first two without an answer.
    EXPECT_EQ(idle.read_to_end(), "");
    EXPECT_EQ(partial.read_to_end(), "");
    // How much of the file got through is not fixed, so the content is not compared. What counts
    // is that the stream ends, as read_to_end records a failure if it stays open.
    stalled.read_to_end();
}

}  // namespace
}  // namespace quillmar
