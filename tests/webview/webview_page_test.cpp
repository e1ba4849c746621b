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
#include "adapters/webview/webview_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/web/page_server.h"
#include "config/app_context.h"
#include "util/base64.h"
#include "util/digest.h"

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

// The test pages through the loopback page server, with the app's own
// security policy: scripts of the page's origin, and inline scripts only
// when the page lists their hashes.
struct Site {
    std::map<std::string, std::string> files;
    std::vector<std::string> hashes;  // of "/index.html"
    std::unique_ptr<PageServer> server;

    explicit Site(const std::string& script, std::string index = default_index,
                  std::vector<std::string> index_hashes = {})
        : files{{"/index.html", std::move(index)}, {"/page.js", script}},
          hashes(std::move(index_hashes)) {
        WebContent content;
        content.load = [this](std::string_view key) -> std::optional<std::string> {
            auto found = files.find(std::string(key));
            if (found == files.end()) return std::nullopt;
            return found->second;
        };
        content.key_for_path = [](std::string_view path) {
            return path == "/" ? std::string("/index.html") : std::string(path);
        };
        content.script_hashes = [this](std::string_view key) {
            return key == "/index.html" ? hashes : std::vector<std::string>{};
        };
        content.content_type = [](std::string_view key) {
            return std::string(key.ends_with(".js") ? "text/javascript"
                                                    : "text/html; charset=utf-8");
        };
        content.check_plugin_command = [](std::string_view, std::string_view, bool) -> Status {
            return {};
        };
        auto started = PageServer::start(
            std::move(content), build_app_context(build_deployment_settings()).security_policy);
        if (!started)
            ADD_FAILURE() << started.error();
        else
            server = std::move(*started);
    }
    std::string origin() const { return server ? server->origin() : "http://127.0.0.1:0"; }

    static constexpr const char* default_index =
        "<!doctype html><html><body><script src=\"/page.js\"></script></body></html>";
};

// "'sha256-...'" of an inline script, as a policy names it.
std::string script_hash(std::string_view script) {
    Sha256 digest;
    digest.update(script);
    std::string hex = digest.finish_hex();
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return "'sha256-" + base64_encode(bytes) + "'";
}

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

// A dropped file must not replace the page, while the page still sees the
// drop; and no browser menu opens over it.
TEST(WebviewPage, ADroppedFileDoesNotReplaceThePageAndNoBrowserMenuOpens) {
    Site site(R"js(
var seen = 0;
document.body.addEventListener('drop', function () { seen += 1; });
function drop(type) {
  var event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
}
var over = drop('dragover');
var dropped = drop('drop');
var menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
document.body.dispatchEvent(menu);
window.__quillmar_host.postMessage(over + ' ' + dropped + ' ' + seen + ' ' + menu.defaultPrevented);
)js");
    auto opened = open(site.origin());
    ASSERT_TRUE(opened);
    opened->on_message = [&](const std::string&) { stop(*opened->page); };
    ASSERT_TRUE(opened->page->navigate(site.origin() + "/"));
    ASSERT_TRUE(run(*opened->page));
    EXPECT_EQ(opened->messages, std::vector<std::string>{"true true 1 true"});
}

TEST(WebviewPage, ThePolicyBlocksAnInlineScriptWithoutItsHash) {
    const std::string hashed = "__test_report('inline with its hash ran')";
    const std::string unhashed = "__test_report('inline without hash ran')";
    Site site(R"js(
document.addEventListener('securitypolicyviolation', function (e) {
  __test_report('blocked ' + e.violatedDirective);
});
)js",
              "<!doctype html><html><body><script src=\"/page.js\"></script><script>" + hashed +
                  "</script><script>" + unhashed + "</script></body></html>",
              {script_hash(hashed)});
    auto opened = open(site.origin());
    ASSERT_TRUE(opened);
    WebviewPage& page = *opened->page;
    Reports reports;
    bind_reports(page, reports);
    // Scripts run in order, so the third one has run or been refused by the
    // time the refusal's event arrives.
    reports.on_report = [&](const std::string&) {
        if (reports.texts.size() == 2) stop(page);
    };
    ASSERT_TRUE(page.navigate(site.origin() + "/"));
    ASSERT_TRUE(run(page)) << "the page did not report";
    ASSERT_EQ(reports.texts.size(), 2u);
    EXPECT_EQ(reports.texts[0], "[\"inline with its hash ran\"]");
    EXPECT_EQ(reports.texts[1].rfind("[\"blocked script-src", 0), 0u) << reports.texts[1];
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
