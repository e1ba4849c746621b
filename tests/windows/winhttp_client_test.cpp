// The WinHTTP client against a loopback server inside this program (plain
// HTTP on 127.0.0.1; TLS, the certificate store and the proxy settings are
// left to a real Windows).
#include <gtest/gtest.h>

#include <chrono>

#include "hosts/windows/winhttp_client.h"
#include "loopback_server.h"

namespace quillmar {
namespace {

using test::Answer;
using test::LoopbackServer;
using test::SeenRequest;

// What one GET left behind. It is filled by the two callbacks as well as by the return value, so a
// failed transfer still shows how far it came.
struct Got {
    Status status;
    // A list rather than one head, so a client that reported a head twice, or one per redirect,
    // would be noticed.
    std::vector<HttpResponseHead> heads;
    std::string body;
    // Counts calls of the body callback, not bytes. It tells a streamed body from one handed over
    // whole, and shows whether calls go on after an abort.
    std::size_t chunks = 0;
};

// Runs one GET and records everything its callbacks receive. The defaults let the transfer run to
// its end: no body reaches SIZE_MAX bytes, and the head is accepted.
Got fetch(HttpClient& client, HttpGet request, std::size_t abort_after = SIZE_MAX,
          bool take_head = true) {
    Got got;
    got.status = client.get(
        request,
        [&](const HttpResponseHead& head) {
            got.heads.push_back(head);
            // False here refuses the answer at its head, before any of the body is wanted.
            return take_head;
        },
        [&](std::span<const std::uint8_t> chunk) {
            got.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            ++got.chunks;
            // The chunk is stored before the limit is checked, so the one that reaches the limit
            // is kept and counted. With abort_after = 1 the first non-empty chunk already ends the
            // transfer, since 1 < 1 is false.
            return got.body.size() < abort_after;
        });
    return got;
}

// Makes repeatable test bytes in which lost, doubled or swapped stretches show up. i * 131 alone
// would repeat every 256 bytes; adding i / 7 shifts it, so byte 0 is 0 but byte 256 is 36, and the
// whole pattern repeats after 1792 bytes.
std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

// Serves `content` whole, or from the offset of a "bytes=N-" range.
test::Route serve_bytes(std::string content) {
    // The content is captured by copy, so the handler stays valid after serve_bytes has returned.
    return [content](const SeenRequest& request) {
        auto range = request.headers.find("range");
        if (range == request.headers.end()) return Answer{200, "OK", {}, {content}};
        // substr(6) skips "bytes=", and stoul stops at the dash: "bytes=100-" gives 100. An end
        // offset after the dash would be ignored.
        std::size_t from = std::stoul(range->second.substr(6));
        // An offset equal to the size is already past the last byte. Catching it here also keeps
        // substr within its range and, for empty content, keeps size() - 1 from wrapping around.
        if (from >= content.size())
            return Answer{416,
                          "Range Not Satisfiable",
                          {{"Content-Range", "bytes */" + std::to_string(content.size())}},
                          {}};
        // Content-Range names the last byte inclusively: offset 100 of 1000 bytes gives "bytes
        // 100-999/1000".
        return Answer{206,
                      "Partial Content",
                      {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                             std::to_string(content.size() - 1) + "/" +
                                             std::to_string(content.size())}},
                      {content.substr(from)}};
    };
}

// Checks that exactly one head arrived and returns it. The result refers into `got`, which must
// outlive it.
const HttpResponseHead& only_head(const Got& got) {
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value. The static empty head gives callers something valid to read when none
    // arrived.
    EXPECT_EQ(got.heads.size(), 1u);
    static const HttpResponseHead none;
    return got.heads.empty() ? none : got.heads.front();
}

TEST(WinHttp, StreamsTheBodyInChunksWithItsHeadAndStatus) {
    LoopbackServer server;
    // The odd 17 bytes keep the size off any round buffer size, so the last read is a short one.
    const std::string content = pattern_bytes(3 * 1024 * 1024 + 17);
    server.route("GET", "/big.bin", serve_bytes(content));
    server.route("GET", "/missing", [](const SeenRequest&) {
        return Answer{404, "Not Found", {}, {"nope"}};
    });
    server.route("GET", "/odd", [](const SeenRequest&) {
        return Answer{599, "Whatever", {{"X-Odd", " yes "}}, {"?"}};
    });
    WinHttpClient client;

    Got got = fetch(client, {server.url("/big.bin"), {{"X-Extra", "1"}}, {}});
    // ASSERT, because the checks below mean little without a finished transfer; the client's error
    // text is printed on failure.
    ASSERT_TRUE(got.status) << got.status.error();
    EXPECT_EQ(only_head(got).status, 200);
    EXPECT_EQ(only_head(got).status_text, "200 OK");
    EXPECT_EQ(only_head(got).content_length, content.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the received size instead of megabytes
    // of binary data.
    EXPECT_TRUE(got.body == content) << got.body.size();
    EXPECT_GT(got.chunks, 1u);
    auto seen = server.requests_for("/big.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["x-extra"], "1");
    // The client was built without arguments, so this is its default agent name.
    EXPECT_EQ(seen[0].headers["user-agent"], "Quillmar");

    Got missing = fetch(client, {server.url("/missing"), {}, {}});
    // An HTTP error answer is still a successful transfer: the status is good, and the 404 is
    // found only in the head.
    ASSERT_TRUE(missing.status) << missing.status.error();
    EXPECT_EQ(only_head(missing).status_text, "404 Not Found");
    EXPECT_EQ(missing.body, "nope");

    Got odd = fetch(client, {server.url("/odd"), {}, {}});
    ASSERT_TRUE(odd.status) << odd.status.error();
    EXPECT_EQ(only_head(odd).status, 599);
    // The text after the number comes from the code, not from the server: "Whatever" was sent and
    // does not appear.
    EXPECT_EQ(only_head(odd).status_text, "599 <unknown status code>");
    const auto& headers = only_head(odd).headers;
    // The server sent " yes " with blanks on both sides; the client hands the value over trimmed,
    // with the name's case kept.
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::pair<std::string, std::string>("X-Odd", "yes")),
              headers.end());
}

TEST(WinHttp, SendsTheRangeHeaderAndSeesPartialAndUnsatisfiableAnswers) {
    LoopbackServer server;
    const std::string content = pattern_bytes(1000);
    server.route("GET", "/f", serve_bytes(content));
    WinHttpClient client;

    Got partial = fetch(client, {server.url("/f"), {{"Range", "bytes=100-"}}, {}});
    ASSERT_TRUE(partial.status) << partial.status.error();
    EXPECT_EQ(only_head(partial).status, 206);
    EXPECT_EQ(only_head(partial).status_text, "206 Partial Content");
    // The length is that of the part sent, 1000 - 100, not of the whole file.
    EXPECT_EQ(only_head(partial).content_length, 900u);
    EXPECT_TRUE(partial.body == content.substr(100)) << partial.body.size();

    // No body at all: the head still arrives once.
    Got past_end = fetch(client, {server.url("/f"), {{"Range", "bytes=1000-"}}, {}});
    // Offset 1000 of 1000 bytes is the first one that cannot be served. The 416 comes back as an
    // answer, not as a failed transfer.
    ASSERT_TRUE(past_end.status) << past_end.status.error();
    EXPECT_EQ(only_head(past_end).status, 416);
    EXPECT_TRUE(past_end.body.empty());

    Got whole = fetch(client, {server.url("/f"), {}, {}});
    EXPECT_TRUE(whole.body == content);
    auto seen = server.requests_for("/f");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].headers["range"], "bytes=100-");
    // A client reused after ranged requests must not carry their Range header into a plain one.
    EXPECT_EQ(seen[2].headers.count("range"), 0u);
}

TEST(WinHttp, DroppedConnectionAbortsChunkedBodyAndRefusedPort) {
    LoopbackServer server;
    server.route("GET", "/dropped", [](const SeenRequest&) {
        Answer answer{200, "OK", {}, {std::string(500, 'x')}};
        answer.announced_length = 1000;  // hangs up halfway
        return answer;
    });
    server.route("GET", "/chunked", [](const SeenRequest&) {
        Answer answer{200,
                      "OK",
                      {},
                      {std::string(1000, 'c'), std::string(1000, 'c'), std::string(1000, 'c')}};
        answer.chunked = true;
        return answer;
    });
    server.route("GET", "/f", serve_bytes(pattern_bytes(200000)));
    WinHttpClient client;

    Got dropped = fetch(client, {server.url("/dropped"), {}, {}});
    ASSERT_FALSE(dropped.status);
    // "aborted" is kept for a callback that said stop, so a lost connection must give some other
    // error.
    EXPECT_NE(dropped.status.error(), "aborted");
    // The bytes that came before the hang-up are delivered even though the transfer fails.
    EXPECT_EQ(dropped.body.size(), 500u);

    Got chunked = fetch(client, {server.url("/chunked"), {}, {}});
    ASSERT_TRUE(chunked.status) << chunked.status.error();
    // A chunked answer announces no length, and the head says so with an empty optional rather
    // than 0.
    EXPECT_FALSE(only_head(chunked).content_length.has_value());
    EXPECT_EQ(chunked.body, std::string(3000, 'c'));

    Got aborted = fetch(client, {server.url("/f"), {}, {}}, 1);
    ASSERT_FALSE(aborted.status);
    EXPECT_EQ(aborted.status.error(), "aborted");
    // No further chunk may be delivered once the callback has returned false.
    EXPECT_EQ(aborted.chunks, 1u);

    // Refusing the head gives the same error as refusing a chunk, but the body callback must not
    // run at all.
    Got head_refused = fetch(client, {server.url("/f"), {}, {}}, SIZE_MAX, false);
    ASSERT_FALSE(head_refused.status);
    EXPECT_EQ(head_refused.status.error(), "aborted");
    EXPECT_EQ(head_refused.chunks, 0u);

    Got refused =
        fetch(client, {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x", {}, {}});
    ASSERT_FALSE(refused.status);
    EXPECT_FALSE(refused.status.error().empty());
    EXPECT_TRUE(refused.heads.empty());

    // A scheme other than HTTP must end in an error before any head is reported.
    Got unsupported = fetch(client, {"ftp://127.0.0.1/x", {}, {}});
    ASSERT_FALSE(unsupported.status);
    EXPECT_TRUE(unsupported.heads.empty());
}

TEST(WinHttp, PostsJsonAndTheTimeOutBoundsTheWholeRequest) {
    LoopbackServer server;
    server.route("POST", "/api/telemetry", [](const SeenRequest& request) {
        auto type = request.headers.find("content-type");
        // post_json is given no headers, so the type has to come from the client itself. Without
        // it the answer is 415 and the 204 check below fails.
        bool json = type != request.headers.end() && type->second == "application/json";
        return json ? Answer{204, "No Content", {}, {}}
                    : Answer{415, "Unsupported Media Type", {}, {}};
    });
    server.route("POST", "/echo", [](const SeenRequest& request) {
        return Answer{200, "OK", {{"Content-Type", "application/json"}}, {request.body}};
    });
    server.route("POST", "/slow", [](const SeenRequest&) {
        Answer answer{204, "No Content", {}, {""}};
        answer.pause = std::chrono::milliseconds(700);
        return answer;
    });
    // Every piece comes well within any single call's time-out, the whole
    // body only after two seconds.
    LoopbackServer trickle_server;  // not held up behind the slow answer
    trickle_server.route("POST", "/trickle", [](const SeenRequest&) {
        // Twenty pieces 100 ms apart take about 2 s, well over the 600 ms allowed below.
        Answer answer{200, "OK", {}, std::vector<std::string>(20, "t")};
        answer.pause = std::chrono::milliseconds(100);
        answer.chunked = true;
        return answer;
    });
    WinHttpClient client;

    auto answer =
        client.post_json(server.url("/api/telemetry"), "{\"a\":1}", std::chrono::seconds(4));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->status_text, "204 No Content");
    EXPECT_EQ(server.requests_for("/api/telemetry").at(0).body, "{\"a\":1}");

    // A large body arrives whole (the answer's body is not read).
    const std::string text = "{\"caf\xc3\xa9\":\"" + std::string(100000, 'j') + "\"}";
    // The é takes two bytes in UTF-8, so the body is 100012 bytes long but one character shorter.
    // A length counted in characters would cut it off.
    auto echoed = client.post_json(server.url("/echo"), text, std::chrono::seconds(4));
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->status, 200);
    EXPECT_TRUE(server.requests_for("/echo").at(0).body == text);

    // The answer needs 700 ms and only 150 ms are allowed, so the time runs out before a head
    // exists and the call fails.
    auto slow = client.post_json(server.url("/slow"), "{}", std::chrono::milliseconds(150));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "Timeout was reached");

    // The head comes at once; a body that trickles in is no longer waited for.
    auto trickle = client.post_json(trickle_server.url("/trickle"), "{}", std::chrono::milliseconds(600));
    ASSERT_TRUE(trickle) << trickle.error();
    EXPECT_EQ(trickle->status, 200);
}

TEST(WinHttp, APostEndsWithItsHeadWithoutReadingTheBody) {
    LoopbackServer server;
    server.route("POST", "/api/telemetry", [](const SeenRequest&) {
        Answer answer{200, "OK", {{"Content-Type", "application/json"}}, {"{", "}"}};
        // The rest of the body is held for 2.5 s against a limit of 1 s, so a post that waited for
        // the closing brace would time out.
        answer.hold_after_first = std::chrono::milliseconds(2500);
        return answer;
    });
    WinHttpClient client;
    auto answer = client.post_json(server.url("/api/telemetry"), "{}", std::chrono::milliseconds(1000));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
}

TEST(WinHttp, TheHeadOfAnAnswerCutBeforeItsBodyStillArrives) {
    LoopbackServer server;
    server.route("GET", "/quillmar/models/manifest.json", [](const SeenRequest&) {
        Answer answer{200, "OK", {}, {}};
        // A length is promised but no body piece follows, so the connection ends right after the
        // head.
        answer.announced_length = 100;
        return answer;
    });
    WinHttpClient client;
    Got cut = fetch(client, {server.url("/quillmar/models/manifest.json"), {}, {}});
    ASSERT_FALSE(cut.status);
    // The number is what is still owed: 100 announced minus 0 received.
    EXPECT_EQ(cut.status.error(), "transfer closed with 100 bytes remaining to read");
    EXPECT_EQ(only_head(cut).status, 200);
    EXPECT_EQ(only_head(cut).content_length, 100u);
}

TEST(WinHttp, ATransferThatReceivesNothingForTheStallLimitFails) {
    // Each on a server of its own: a silent answer holds its server.
    LoopbackServer stuck_server, silent_server, slow_server;
    stuck_server.route("GET", "/stuck", [](const SeenRequest&) {
        Answer answer{200, "OK", {}, {"abc", "def"}};
        // Four times the stall limit set below, so the wait ends by the limit and not by the
        // second piece.
        answer.hold_after_first = std::chrono::milliseconds(4000);
        return answer;
    });
    silent_server.route("GET", "/silent", [](const SeenRequest&) {
        Answer answer{200, "OK", {}, {"late"}};
        answer.pause = std::chrono::milliseconds(4000);  // the head waits too
        return answer;
    });
    // Slow, but never silent for long: not stalled.
    slow_server.route("GET", "/slow", [](const SeenRequest&) {
        // Ten pieces 100 ms apart last about as long as the limit itself. The transfer passes
        // because the limit applies to each silence, not to the total time.
        Answer answer{200, "OK", {}, std::vector<std::string>(10, "x")};
        answer.pause = std::chrono::milliseconds(100);
        return answer;
    });
    // The second argument is the stall limit; 1000 ms appears as "1 s" in the errors below.
    WinHttpClient client("Quillmar", std::chrono::milliseconds(1000));

    Got stuck = fetch(client, {stuck_server.url("/stuck"), {}, {}});
    ASSERT_FALSE(stuck.status);
    EXPECT_EQ(stuck.status.error(), "no data arrived for 1 s");
    EXPECT_EQ(only_head(stuck).status, 200);
    // What arrived before the silence has already reached the callback.
    EXPECT_EQ(stuck.body, "abc");

    Got silent = fetch(client, {silent_server.url("/silent"), {}, {}});
    ASSERT_FALSE(silent.status);
    EXPECT_EQ(silent.status.error(), "no data arrived for 1 s");
    // The limit also covers the wait for the head, so here it fails with none reported.
    EXPECT_TRUE(silent.heads.empty());

    Got slow = fetch(client, {slow_server.url("/slow"), {}, {}});
    ASSERT_TRUE(slow.status) << slow.status.error();
    EXPECT_EQ(slow.body, std::string(10, 'x'));
}

TEST(WinHttp, FollowsRedirectsAndGivesTheFinalHead) {
    LoopbackServer server;
    server.route("GET", "/f", serve_bytes("moved bytes"));
    // The server is captured by reference because the target address is built when the request
    // comes in.
    server.route("GET", "/old", [&](const SeenRequest&) {
        return Answer{302, "Found", {{"Location", server.url("/f")}}, {"see /f"}};
    });
    server.route("POST", "/old-api", [&](const SeenRequest&) {
        return Answer{307, "Temporary Redirect", {{"Location", server.url("/api")}}, {}};
    });
    server.route("POST", "/api", [](const SeenRequest& request) {
        return Answer{200, "OK", {}, {"got " + request.body}};
    });
    WinHttpClient client;

    Got got = fetch(client, {server.url("/old"), {{"Range", "bytes=6-"}}, {}});
    ASSERT_TRUE(got.status) << got.status.error();
    // only_head also proves that the 302's own head was not passed on, and the body check below
    // that its "see /f" was not.
    EXPECT_EQ(only_head(got).status, 206);
    EXPECT_EQ(got.body, "bytes");
    // The Range header has to be sent again to the new address. Offset 6 of "moved bytes" leaves
    // "bytes"; without the header the whole text would come with a 200.
    EXPECT_EQ(server.requests_for("/f").at(0).headers["range"], "bytes=6-");

    // 307 keeps the method and the body.
    auto posted = client.post_json(server.url("/old-api"), "{\"k\":2}", std::chrono::seconds(4));
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(server.requests_for("/api").at(0).body, "{\"k\":2}");
}

}  // namespace
}  // namespace quillmar
