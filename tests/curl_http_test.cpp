/*
 * Runs the curl-based HTTP client against small servers on the loopback address. Downloads go
 * through fetch, which records what the client's callbacks deliver; posts call post_json and look
 * at the answer's head. The tests cover streaming, ranges, broken, stalled and aborted transfers,
 * time limits, certificate checks and redirects. A bad HTTP status is still a completed transfer,
 * while the returned status reports failures of the transfer itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "adapters/curl/curl_http.h"
#include "support/http_server.h"

namespace quillmar {
namespace {

using test::LoopbackServer;

// Heads are kept in a list, not as a single value, so that tests can see whether the head was
// reported once, twice or not at all.
struct Got {
    Status status;
    std::vector<HttpResponseHead> heads;
    std::string body;
    std::size_t chunks = 0;
};

// The body callback answers false once abort_after bytes have arrived, which tells the client to
// stop. With the default, no body reaches the limit; with 1, the first chunk that holds data ends
// the transfer.
Got fetch(HttpClient& client, HttpGet request, std::size_t abort_after = SIZE_MAX) {
    Got got;
    got.status = client.get(
        request,
        [&](const HttpResponseHead& head) {
            got.heads.push_back(head);
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            got.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            ++got.chunks;
            return got.body.size() < abort_after;
        });
    return got;
}

std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    // Multiplying by 131 alone would repeat every 256 bytes; adding i / 7 breaks that up. Byte 0
    // is 0 but byte 256 is 36, so a piece lost or repeated at a round offset shows as a
    // difference.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
    struct Case {
        int status;
        const char* text;
    };
    // Codes without a standard phrase, such as 299 and 599, keep their number and get a fixed
    // placeholder.
    for (Case c : {Case{200, "200 OK"}, Case{206, "206 Partial Content"}, Case{404, "404 Not Found"},
                   Case{416, "416 Range Not Satisfiable"}, Case{500, "500 Internal Server Error"},
                   Case{599, "599 <unknown status code>"}, Case{299, "299 <unknown status code>"}})
        EXPECT_EQ(http_status_text(c.status), c.text);
}

TEST(CurlHttp, StreamsTheBodyInChunksWithItsHead) {
    LoopbackServer server;
    // Large enough to arrive in several chunks, with 17 odd bytes so that the end does not fall on
    // a round buffer size.
    const std::string content = pattern_bytes(3 * 1024 * 1024 + 17);
    server.serve_bytes("/big.bin", content);
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("nope", "text/plain");
    });
    server.start();
    CurlHttpClient client;

    Got got = fetch(client, {server.url("/big.bin"), {}, {}});
    ASSERT_TRUE(got.status) << got.status.error();
    ASSERT_EQ(got.heads.size(), 1u);
    EXPECT_EQ(got.heads[0].status, 200);
    EXPECT_EQ(got.heads[0].status_text, "200 OK");
    EXPECT_EQ(got.heads[0].content_length, content.size());
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of bytes.
    EXPECT_TRUE(got.body == content) << got.body.size();
    EXPECT_GT(got.chunks, 1u);

    Got missing = fetch(client, {server.url("/missing"), {}, {}});
    // A 404 does not make the transfer fail: the status is good, the head carries the code and the
    // body is delivered like any other.
    ASSERT_TRUE(missing.status);
    ASSERT_EQ(missing.heads.size(), 1u);
    EXPECT_EQ(missing.heads[0].status_text, "404 Not Found");
    EXPECT_EQ(missing.body, "nope");
}

TEST(CurlHttp, SendsTheRangeHeaderAndSeesPartialAndUnsatisfiableAnswers) {
    LoopbackServer server;
    const std::string content = pattern_bytes(1000);
    server.serve_bytes("/f", content);
    server.start();
    CurlHttpClient client;

    Got partial = fetch(client, {server.url("/f"), {{"Range", "bytes=100-"}}, {}});
    ASSERT_TRUE(partial.status);
    EXPECT_EQ(partial.heads.at(0).status, 206);
    // Starting at byte 100 of 1000 leaves the last 900 bytes.
    EXPECT_TRUE(partial.body == content.substr(100)) << partial.body.size();
    EXPECT_EQ(server.requests_for("/f").at(0).range, "bytes=100-");

    // No body at all: the head still arrives once.
    Got past_end = fetch(client, {server.url("/f"), {{"Range", "bytes=1000-"}}, {}});
    ASSERT_TRUE(past_end.status);
    ASSERT_EQ(past_end.heads.size(), 1u);
    EXPECT_EQ(past_end.heads[0].status, 416);
    EXPECT_TRUE(past_end.body.empty());

    Got whole = fetch(client, {server.url("/f"), {}, {}});
    // Index 2 is the third request for this path. The same client sent a range twice before, so
    // this shows that headers do not carry over to the next request.
    EXPECT_FALSE(server.requests_for("/f").at(2).range.has_value());
    EXPECT_TRUE(whole.body == content);
}

TEST(CurlHttp, DroppedConnectionAbortedTransferAndUnknownLength) {
    LoopbackServer server;
    server.server().Get("/dropped", [](const httplib::Request&, httplib::Response& response) {
        // The head promises 1000 bytes, but only 500 are sent before the provider returns false
        // and the connection drops.
        response.set_content_provider(1000, "application/octet-stream",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // hang up mid-body
                                          std::string half(500, 'x');
                                          sink.write(half.data(), half.size());
                                          return true;
                                      });
    });
    server.server().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](std::size_t offset, httplib::DataSink& sink) {
                                                  // Three pieces go out, at offsets 0, 1000 and 2000,
                                                  // and the call at 3000 ends the body. A chunked
                                                  // answer has no Content-Length, so the client must
                                                  // report the length as absent and not as zero.
                                                  if (offset >= 3000) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  std::string piece(1000, 'c');
                                                  sink.write(piece.data(), piece.size());
                                                  return true;
                                              });
    });
    server.serve_bytes("/f", pattern_bytes(200000));
    server.start();
    CurlHttpClient client;

    Got dropped = fetch(client, {server.url("/dropped"), {}, {}});
    ASSERT_FALSE(dropped.status);
    EXPECT_FALSE(dropped.status.error().empty());
    // The text "aborted" is kept for transfers that a callback stopped, so callers can tell that
    // case from a lost connection. The bytes that came before the break are still delivered.
    EXPECT_NE(dropped.status.error(), "aborted");
    EXPECT_EQ(dropped.body.size(), 500u);

    Got chunked = fetch(client, {server.url("/chunked"), {}, {}});
    ASSERT_TRUE(chunked.status) << chunked.status.error();
    EXPECT_FALSE(chunked.heads.at(0).content_length.has_value());
    EXPECT_EQ(chunked.body, std::string(3000, 'c'));

    Got aborted = fetch(client, {server.url("/f"), {}, {}}, 1);
    ASSERT_FALSE(aborted.status);
    EXPECT_EQ(aborted.status.error(), "aborted");

    // Nothing is expected to listen on port 1, so the connection fails before there is a head to
    // report.
    Got refused = fetch(client, {"http://127.0.0.1:1/x", {}, {}});
    ASSERT_FALSE(refused.status);
    EXPECT_TRUE(refused.heads.empty());
}

TEST(CurlHttp, PostsJsonAndGivesUpOnASlowAnswer) {
    LoopbackServer server;
    std::string posted;
    server.server().Post("/api/telemetry", [&](const httplib::Request& request, httplib::Response& response) {
        posted = request.body;
        // A wrong content type is answered with 415, so the 204 checked below also proves that the
        // client sent the JSON type.
        response.status = request.get_header_value("Content-Type") == "application/json" ? 204 : 415;
    });
    server.server().Post("/slow", [](const httplib::Request&, httplib::Response& response) {
        // The answer takes 700 ms and the client allows 150 ms, a gap wide enough for a slow
        // machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        response.status = 204;
    });
    server.start();
    CurlHttpClient client;

    auto answer = client.post_json(server.url("/api/telemetry"), "{\"a\":1}", std::chrono::seconds(4));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(posted, "{\"a\":1}");

    auto slow = client.post_json(server.url("/slow"), "{}", std::chrono::milliseconds(150));
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().find("Timeout"), std::string::npos) << slow.error();
}

TEST(CurlHttp, APostEndsWithItsHeadWithoutReadingTheBody) {
    LoopbackServer server;
    test::Gate gate;
    // The answer's head at once, its body never.
    server.server().Post("/api/telemetry", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            sink.write("{", 1);
            // The handler is held here after one byte, so the body does not end while the client
            // waits. The post can succeed within its 3 seconds only if it finishes on the head
            // alone.
            gate.wait();
            return false;
        });
    });
    server.start();
    CurlHttpClient client;
    auto answer = client.post_json(server.url("/api/telemetry"), "{\"a\":1}", std::chrono::seconds(3));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->status_text, "200 OK");
}

TEST(CurlHttp, TheHeadIsReportedWhenItIsCompleteEvenIfNoBodyFollows) {
    // The answer promises 100 bytes and sends none. The client must hand over the head once it is
    // complete and not wait for the first chunk, and the transfer must still fail afterwards.
    test::ScriptedServer cut([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Kind: manifest\r\nConnection: close\r\n\r\n");
    });
    CurlHttpClient client;
    Got got = fetch(client, {cut.url("/quillmar/models/manifest.json"), {}, {}});
    ASSERT_FALSE(got.status);
    EXPECT_NE(got.status.error(), "aborted");
    ASSERT_EQ(got.heads.size(), 1u);
    EXPECT_EQ(got.heads[0].status, 200);
    EXPECT_EQ(got.heads[0].content_length, 100u);
    const auto& headers = got.heads[0].headers;
    // The header is expected with its name spelled as sent and its value without the blank after
    // the colon.
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>("X-Kind", "manifest")),
              headers.end());
    EXPECT_TRUE(got.body.empty());
}

TEST(CurlHttp, ATransferThatReceivesNothingForTheStallLimitFails) {
    LoopbackServer server;
    test::Gate gate;
    server.server().Get("/stuck", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(5000, "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The first call sends 1000 of the 5000 promised bytes,
                                          // the next one blocks, so the stall begins in the middle
                                          // of the body.
                                          if (offset > 0) {
                                              gate.wait();
                                              return false;
                                          }
                                          sink.write(std::string(1000, 's').data(), 1000);
                                          return true;
                                      });
    });
    server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
        // Nothing is sent before the wait, not even a head, so the limit must also cover the time
        // before the answer starts.
        gate.wait();
        response.set_content("late", "text/plain");
    });
    // Slow, but never silent for long: it is not stalled.
    server.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 10) {
                sink.done();
                return true;
            }
            // Ten pieces at least 100 ms apart take a second or more in total, as long as the
            // stall limit itself. A limit on the whole transfer instead of on silence would fail
            // this download.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sink.write("x", 1);
            return true;
        });
    });
    server.start();
    // The third option is the stall limit, shortened to one second to keep the test quick.
    CurlHttpClient client(CurlHttpOptions{std::nullopt, "Quillmar", std::chrono::milliseconds(1000)});

    Got stuck = fetch(client, {server.url("/stuck"), {}, {}});
    ASSERT_FALSE(stuck.status);
    EXPECT_EQ(stuck.status.error(), "no data arrived for 1 s");
    EXPECT_EQ(stuck.heads.size(), 1u);
    // Bytes received before the stall have already been passed on, although the transfer ends as a
    // failure.
    EXPECT_EQ(stuck.body.size(), 1000u);

    Got silent = fetch(client, {server.url("/silent"), {}, {}});
    ASSERT_FALSE(silent.status);
    EXPECT_EQ(silent.status.error(), "no data arrived for 1 s");
    EXPECT_TRUE(silent.heads.empty());

    Got slow = fetch(client, {server.url("/slow"), {}, {}});
    ASSERT_TRUE(slow.status) << slow.status.error();
    EXPECT_EQ(slow.body, std::string(10, 'x'));
    // The handlers of the first two requests are still waiting at this point, and releasing the
    // gate lets them return.
    gate.release();
    EXPECT_EQ(http_stall_text(std::chrono::seconds(60)), "no data arrived for 60 s");
    // Whole seconds are shown in s, so 1000 ms reads "1 s" above, and other lengths stay in ms.
    EXPECT_EQ(http_stall_text(std::chrono::milliseconds(250)), "no data arrived for 250 ms");
}

TEST(CurlHttp, VerifiesTlsAndTrustsOnlyAnAddedAuthority) {
    LoopbackServer server(LoopbackServer::Scheme::https);
    server.serve_bytes("/f", "secure bytes");
    server.start();

    CurlHttpClient plain;
    // This client was given no extra authority, so it must reject the test server's certificate
    // before any body is delivered.
    Got refused = fetch(plain, {server.url("/f"), {}, {}});
    ASSERT_FALSE(refused.status);
    EXPECT_TRUE(refused.body.empty());

    // The same server is accepted once its certificate is added, which shows that the refusal
    // above came from the certificate check.
    CurlHttpClient trusting(CurlHttpOptions{server.certificate(), "Quillmar"});
    Got got = fetch(trusting, {server.url("/f"), {}, {}});
    ASSERT_TRUE(got.status) << got.status.error();
    EXPECT_EQ(got.body, "secure bytes");
}

TEST(CurlHttp, RedirectsNeverLeaveTls) {
    // The plain server stands first because the handlers of the secure one refer to it and ask for
    // its address when a request comes in.
    LoopbackServer plain;
    std::string posted_in_clear;
    plain.server().Post("/api/telemetry", [&](const httplib::Request& request, httplib::Response& response) {
        posted_in_clear = request.body;
        response.status = 204;
    });
    plain.serve_bytes("/f", "clear bytes");
    plain.start();
    LoopbackServer secure(LoopbackServer::Scheme::https);
    secure.serve_bytes("/f", "secure bytes");
    secure.server().Post("/api/telemetry", [&](const httplib::Request&, httplib::Response& response) {
        // A client that followed this answer would send the post again with its body, and the
        // secret in it would travel unencrypted.
        response.status = 307;  // keeps the method and the body
        response.set_header("Location", plain.url("/api/telemetry"));
    });
    secure.server().Get("/to-clear", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", plain.url("/f"));
    });
    secure.server().Get("/to-secure", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", secure.url("/f"));
    });
    secure.start();
    CurlHttpClient client(CurlHttpOptions{secure.certificate(), "Quillmar"});

    auto posted = client.post_json(secure.url("/api/telemetry"), "{\"install_secret\":\"s\"}",
                                   std::chrono::seconds(4));
    // Both an error and the 307 itself are acceptable here. Only a 204 would mean that the plain
    // server had answered.
    EXPECT_FALSE(posted && posted->status == 204);
    EXPECT_EQ(posted_in_clear, "");
    Got downgraded = fetch(client, {secure.url("/to-clear"), {}, {}});
    EXPECT_FALSE(downgraded.status);
    EXPECT_EQ(downgraded.body, "");
    // The plain server must not have been contacted at all, which says more than the empty bodies
    // do. This check has to come before the /hop request below, since that one does reach this
    // server.
    EXPECT_TRUE(plain.requests().empty());

    // A redirect from HTTPS to HTTPS is followed, so the refusals above concern the change of
    // scheme and not redirects in general.
    Got followed = fetch(client, {secure.url("/to-secure"), {}, {}});
    ASSERT_TRUE(followed.status) << followed.status.error();
    EXPECT_EQ(followed.body, "secure bytes");
    // A plain address may still be followed within plain HTTP (the loopback tests).
    LoopbackServer other;
    other.server().Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", plain.url("/f"));
    });
    other.start();
    Got hop = fetch(client, {other.url("/hop"), {}, {}});
    ASSERT_TRUE(hop.status) << hop.status.error();
    EXPECT_EQ(hop.body, "clear bytes");
}

}  // namespace
}  // namespace quillmar
