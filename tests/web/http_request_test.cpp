/*
 * Checks the two steps that turn a request into a path. parse_request_head splits the raw bytes
 * into method, target, minor version and an optional host, and request_path decodes the path part
 * of such a target. The two are tested apart, each with a table of accepted inputs and one of
 * refused inputs. A refusal carries an HTTP status, and the tests compare that number, not a
 * message text.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapters/web/http_request.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

// The method and the target come back as sent: "get" stays in lower case, "*" is accepted, and
// "?v=1" stays on the target. Whether the method is served and whether the target names a path is
// left to the caller.
TEST(ParseRequestHead, ReadsTheRequestLineAndTheHost) {
    struct Case {
        std::string head;
        const char* method;
        const char* target;
        int minor_version;
        const char* host;  // null: no Host field
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "GET", "/", 1, "127.0.0.1:8080"},
        {"HEAD /assets/a.js?v=1 HTTP/1.1\r\nhOsT:127.0.0.1:1\r\n\r\n", "HEAD",
         "/assets/a.js?v=1", 1, "127.0.0.1:1"},
        // Surrounding blanks are no part of a value; blanks inside are.
        {"GET / HTTP/1.1\r\nHost: \t a b \t\r\n\r\n", "GET", "/", 1, "a b"},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET", "/", 1, ""},
        // Other fields are looked at only for their syntax.
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHost: h\r\nOrigin: http://x\r\nX-U: \xc3\xbc\r\n\r\n",
         "GET", "/", 1, "h"},
        {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", "POST", "/x", 1, "h"},
        // HTTP/1.0 may leave the Host out; a later 1.x minor reads as 1.1.
        {"GET / HTTP/1.0\r\n\r\n", "GET", "/", 0, nullptr},
        {"get * HTTP/1.9\r\nHost: h\r\n\r\n", "get", "*", 9, "h"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_request_head(c.head);
        ASSERT_TRUE(parsed) << c.head << " -> " << parsed.error().status;
        EXPECT_EQ(parsed->method, c.method) << c.head;
        EXPECT_EQ(parsed->target, c.target) << c.head;
        EXPECT_EQ(parsed->minor_version, c.minor_version) << c.head;
        // An empty Host and a missing one are different results. "Host:" must give a present,
        // empty string, while the HTTP/1.0 head must give no value.
        if (c.host) {
            EXPECT_EQ(parsed->host, std::optional<std::string>(c.host)) << c.head;
        } else {
            EXPECT_FALSE(parsed->host) << c.head;
        }
    }
}

// A version that is not digit, dot, digit is malformed and gets 400, as "HTTP/1.10" shows. One
// that is well formed but has another major number, such as "HTTP/2.0", gets 505.
TEST(ParseRequestHead, RefusesMalformedHeads) {
    struct Case {
        // A std::string, because one head holds a NUL byte. With the s suffix that literal keeps
        // its full length; as a plain C string it would end at the NUL.
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"", 400},
        {"\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\n", 400},             // no empty line
        {"GET / HTTP/1.1\nHost: h\n\n", 400},                // bare LF
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n\r\n", 400},      // something after the end
        {"GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},    // bare CR
        {"GET / HTTP/1.1\r\nHost: h\nX: y\r\n\r\n", 400},    // bare LF inside
        {"GET /  HTTP/1.1\r\nHost: h\r\n\r\n", 400},         // two spaces
        {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400},
        {" GET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET\t/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},                               // HTTP/0.9 style
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},          // not a token
        {"GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", 400},     // control character in the target
        {"GET /\xc3\xbc HTTP/1.1\r\nHost: h\r\n\r\n", 400},  // raw non-ASCII target
        {"GET / http/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/1.10\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\n\r\n", 400},                     // 1.1 without Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},         // space before the colon
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\n\tfolded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nNo colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\n: empty name\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\0x\r\n\r\n"s, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        auto parsed = parse_request_head(c.head);
        // Stops the test on an unexpected success, since error() below may be read only on a
        // failed result.
        ASSERT_FALSE(parsed) << c.head;
        EXPECT_EQ(parsed.error().status, c.status) << c.head;
    }
}

// The dot rule applies to whole segments, so "/..a/a.." passes: neither of its segments is exactly
// "." or "..". The query is cut off before decoding, which is why "%00" is accepted there.
TEST(RequestPath, DecodesThePathAndDropsTheQuery) {
    struct Case {
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/index.html", "/index.html"},
        {"/index.html?", "/index.html"},
        {"/index.html?x=1&y=%00#", "/index.html"},  // the query is not looked at
        {"/a%20b", "/a b"},
        {"/%41%62%2f", "/Ab/"},
        {"/%e2%82%ac", "/\xe2\x82\xac"},
        {"//", "//"},
        {"/...", "/..."},
        {"/..a/a..", "/..a/a.."},
        {"/.hidden", "/.hidden"},
    };
    for (const auto& c : cases) {
        auto path = request_path(c.target);
        ASSERT_TRUE(path) << c.target;
        EXPECT_EQ(*path, c.path) << c.target;
    }
}

// The rules hold for the decoded path too: "/a%2f..%2fb" reads as "/a/../b" and is refused like
// it. Cutting off a query does not rescue the path before it, as "/..?x" shows.
TEST(RequestPath, RefusesWhatCouldReadAsAnotherPath) {
    const char* targets[] = {
        "",           "*",          "index.html", "http://127.0.0.1:1/", "/a#b",
        "/%",         "/%4",        "/%4g",       "/%g4",                "/a%",
        "/%00",       "/a%00.html", "/%3f",       "/%3F",                "/%23",
        "/.",         "/..",        "/./a",       "/../a",               "/a/..",
        "/a/../b",    "/a/./b",     "/%2e%2e",    "/%2E.",               "/a%2f..%2fb",
        "/..?x",      "/a b",       "/a\x01",    "/\xc3\xbc",
    };
    for (const char* target : targets) {
        auto path = request_path(target);
        // *path is evaluated only when the assertion fails, which is when there is a path to
        // print.
        ASSERT_FALSE(path) << target << " -> " << *path;
        EXPECT_EQ(path.error().status, 400) << target;
    }
}

}  // namespace
}  // namespace quillmar
