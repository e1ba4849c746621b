// The web view layer driving the webview library's GTK 4 + WebKitGTK 6.0
// build for real, each test in a desktop session of its own (Xvfb, D-Bus,
// PulseAudio: tests/linux/desktop-session.sh).
//
// What WebKitGTK 6.0 needs under Xvfb here: nothing beyond the display and
// the session bus, no software-rendering or compositing switches. Its web
// processes start inside bubblewrap with xdg-dbus-proxy (both come with the
// Debian package), which works in this session as it is. GTK_A11Y=none (set
// by ctest) keeps GTK 4 from looking for an accessibility bus the session
// does not have; only a warning without it.
//
// Every wait runs the library's own loop (webview_run) until the test stops
// it (webview_terminate), with a watchdog that stops it after a generous
// time so that a lost message fails the test instead of hanging it.
#include "platform/webview/webview_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<WebviewLibrary> library() {
    static auto loaded = WebviewLibrary::load(QUILLMAR_WEBVIEW_LIBRARY);
    if (!loaded) ADD_FAILURE() << loaded.error();
    return loaded ? *loaded : nullptr;
}

// A script message from any page, own origin or not, through a function the
// test binds itself: how pages that get no host channel report back.
struct Reports {
    std::vector<std::string> texts;
    std::function<void(const std::string&)> on_report;
};

void bind_reports(WebviewPage& page, Reports& reports) {
    const WebviewFunctions& f = page.library().functions();
    struct Arg {
        WebviewPage* page;
        Reports* reports;
    };
    static std::vector<std::unique_ptr<Arg>> args;  // lives as long as the binding may be called
    args.push_back(std::make_unique<Arg>(Arg{&page, &reports}));
    int bound = f.bind(
        page.handle(), "__test_report",
        [](const char* id, const char* request, void* arg) {
            auto* a = static_cast<Arg*>(arg);
            a->page->library().functions().return_(a->page->handle(), id, 0, "");
            std::string text = request;  // the JSON array of the arguments
            a->reports->texts.push_back(text);
            if (a->reports->on_report) a->reports->on_report(text);
        },
        args.back().get());
    ASSERT_EQ(bound, webview_ok);
}

void stop(WebviewPage& page) {
    page.library().functions().terminate(page.handle());
}

// Runs the library's loop until the test calls stop(); false when the
// watchdog had to stop it.
bool run(WebviewPage& page, std::chrono::seconds limit = 90s) {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool timed_out = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, limit, [&] { return ended; })) {
            timed_out = true;
            stop(page);
        }
    });
    page.library().functions().run(page.handle());
    {
        std::lock_guard guard(lock);
        ended = true;
    }
    changed.notify_all();
    watchdog.join();
    return !timed_out;
}

// Serves pages with an external script each (no inline scripts: the app's
// policy would block them).
struct Site {
    test::LoopbackServer server;
    Site(const std::string& script) {
        server.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><html><body><script src=\"/page.js\"></script></body></html>",
                "text/html");
        });
        server.server().Get("/page.js",
                            [script](const httplib::Request&, httplib::Response& response) {
                                response.set_content(script, "text/javascript");
                            });
        server.start();
    }
    std::string origin() const { return server.base(); }
};

std::string percent_encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

struct Opened {
    std::unique_ptr<WebviewPage> page;
    std::vector<std::string> messages;
    std::function<void(const std::string&)> on_message;
};

std::unique_ptr<Opened> open(const std::string& origin) {
    auto opened = std::make_unique<Opened>();
    Opened* raw = opened.get();
    auto page = WebviewPage::create(library(), nullptr, origin, [raw](std::string text) {
        raw->messages.push_back(text);
        if (raw->on_message) raw->on_message(text);
    });
    if (!page) {
        ADD_FAILURE() << page.error();
        return nullptr;
    }
    opened->page = std::move(*page);
    return opened;
}

TEST(WebviewPage, OwnPagePostsToTheHostAndReceivesWhatTheHostDelivers) {
    Site site(R"js(
window.__quillmar_receive = function (text) { window.__quillmar_host.postMessage('echo ' + text); };
window.__quillmar_host.postMessage('hello from ' + location.origin);
)js");
    auto opened = open(site.origin());
    ASSERT_TRUE(opened);
    WebviewPage& page = *opened->page;
    const std::string message = R"({"kind":"event","event":"level","payload":"</script>\u2028'"})";
    opened->on_message = [&](const std::string& text) {
        if (text.rfind("hello", 0) == 0) {
            ASSERT_TRUE(page.deliver(message));
        } else {
            stop(page);
        }
    };
    ASSERT_TRUE(page.navigate(site.origin() + "/"));
    ASSERT_TRUE(run(page)) << "the page's messages did not arrive";
    EXPECT_EQ(opened->messages,
              (std::vector<std::string>{"hello from " + site.origin(), "echo " + message}));
    EXPECT_NE(page.widget(), nullptr);
}

// A page of another origin gets no host channel, and calling the bound
// function without the page's token is refused before on_message.
TEST(WebviewPage, OtherOriginsAndCallsWithoutTheTokenAreRefused) {
    const std::string probe = R"js(
var channel = typeof window.__quillmar_host;
window.__quillmar_host_call('00000000000000000000000000000000', 'forged').then(
  function () { return 'accepted'; }, function (e) { return 'refused: ' + e; }
).then(function (outcome) { __test_report(location.origin, channel, outcome); });
)js";
    Site own(probe);
    Site other(probe);
    struct Case {
        std::string name;
        std::string url;
        std::string origin;
    };
    const Case cases[] = {
        {"own origin, no token", own.origin() + "/", own.origin()},
        {"another port", other.origin() + "/", other.origin()},
        {"data: URL", "data:text/html," + percent_encoded("<script>" + probe + "</script>"),
         "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open(own.origin());
        ASSERT_TRUE(opened);
        WebviewPage& page = *opened->page;
        Reports reports;
        bind_reports(page, reports);
        reports.on_report = [&](const std::string&) { stop(page); };
        ASSERT_TRUE(page.navigate(c.url));
        ASSERT_TRUE(run(page)) << "the page did not report";
        std::string channel = c.origin == own.origin() ? "object" : "undefined";
        ASSERT_EQ(reports.texts.size(), 1u);
        EXPECT_EQ(reports.texts[0],
                  "[\"" + c.origin + "\",\"" + channel + "\",\"refused: the call was refused\"]");
        EXPECT_TRUE(opened->messages.empty());
    }
}

TEST(WebviewPage, TheHostChannelIsFrozen) {
    Site site(R"js(
var host = window.__quillmar_host;
var replaced = false;
try { window.__quillmar_host = { postMessage: function () {} }; } catch (e) {}
try { host.postMessage = function () { replaced = true; }; } catch (e) {}
host.postMessage(String(window.__quillmar_host === host) + ' ' + Object.isFrozen(host) + ' ' + replaced);
)js");
    auto opened = open(site.origin());
    ASSERT_TRUE(opened);
    opened->on_message = [&](const std::string&) { stop(*opened->page); };
    ASSERT_TRUE(opened->page->navigate(site.origin() + "/"));
    ASSERT_TRUE(run(*opened->page));
    EXPECT_EQ(opened->messages, std::vector<std::string>{"true true false"});
}

TEST(WebviewPage, CreateNeedsALibraryAndAnOrigin) {
    auto none = WebviewPage::create(nullptr, nullptr, "http://127.0.0.1:1", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no web view library");
    auto no_origin = WebviewPage::create(library(), nullptr, "", {});
    ASSERT_FALSE(no_origin);
    EXPECT_EQ(no_origin.error(), "a web view needs the origin of its pages");
}

}  // namespace
}  // namespace quillmar
