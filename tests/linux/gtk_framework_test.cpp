// The GTK + WebKitGTK framework with real web views under the session's X
// server: pages from a small in-memory table, the bridge both ways, the
// plug-in permission check, window properties as the window manager sees them.
#include "gtk_framework.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/app_context.h"
#include "session.h"

namespace quillmar {
namespace {

using test::pump_until;
using test::run_command;

// The page reports what it saw by invoking "report" with {what, value}.
constexpr const char* page_script = R"js(
const bridge = window.webkit.messageHandlers.quillmar;
let next = 1;
const pending = new Map();
window.__quillmar_receive = (text) => {
  const m = JSON.parse(text);
  if (m.kind === 'answer') {
    const p = pending.get(m.id); pending.delete(m.id);
    if (p) (m.ok ? p.resolve : p.reject)(m.ok ? m.value : m.error);
  } else if (m.kind === 'event') {
    report('event:' + m.event, m.payload);
  }
};
function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    bridge.postMessage(JSON.stringify({ kind: 'invoke', id, cmd, args }));
  });
}
function report(what, value) { invoke('report', { what, value }); }
try { eval('1'); report('eval', 'ran'); } catch (e) { report('eval', 'blocked'); }
invoke('echo', { x: 1 }).then((v) => report('echo', v), (e) => report('echo-error', e));
invoke('plugin:window|set_size', {}).then((v) => report('set_size', v), (e) => report('set_size-error', e));
invoke('plugin:window|is_visible', {}).then((v) => report('is_visible', v), (e) => report('is_visible-error', e));
report('ready', location.href);
)js";

// The head loads app.js before the body is parsed, so report() is already defined when the inline
// script's turn comes. If "inline" is never reported, that is the policy's doing and not an
// undefined function.
constexpr const char* index_html =
    "<!doctype html><html><head><meta charset=utf-8><title>t</title>"
    "<script src=\"/app.js\"></script></head><body style=\"background:#0b0d12;color:#fff\">"
    "<h1>page</h1><script>report('inline', 'ran')</script></body></html>";

// Serves the two in-memory files and records what the framework asked for. The mutex guards both
// vectors, so the callbacks may come from a thread other than the test's.
struct Pages {
    std::mutex mutex;
    std::vector<std::string> requested;
    std::vector<std::tuple<std::string, std::string, bool>> permission_checks;

    // Two of the callbacks capture this, so a Pages object has to outlive the framework it feeds.
    // The tests declare it before the framework, which makes it the later of the two to be
    // destroyed.
    WebContent content() {
        WebContent web;
        web.load = [this](std::string_view key) -> std::optional<std::string> {
            {
                std::lock_guard lock(mutex);
                requested.emplace_back(key);
            }
            if (key == "/index.html") return std::string(index_html);
            if (key == "/app.js") return std::string(page_script);
            return std::nullopt;
        };
        web.key_for_path = [](std::string_view path) {
            return path == "/" ? std::string("/index.html") : std::string(path);
        };
        // Offers no hashes, so nothing exempts the page's inline script from the policy.
        web.script_hashes = [](std::string_view) { return std::vector<std::string>{}; };
        web.content_type = [](std::string_view key) {
            return std::string(key.ends_with(".js") ? "text/javascript" : "text/html");
        };
        web.check_plugin_command = [this](std::string_view command, std::string_view label,
                                          bool local) -> Status {
            std::lock_guard lock(mutex);
            permission_checks.emplace_back(command, label, local);
            // An empty Status is success. One command is let through and the others are refused,
            // so a page can see both outcomes; the refusal text is what it later reports as
            // "set_size-error".
            if (command == "plugin:window|is_visible") return {};
            return fail("Command " + std::string(command) + " not allowed by ACL");
        };
        return web;
    }
};

// values keeps the latest report under each name, while invocations keeps them all in order. Tests
// that care how often something was reported have to count in invocations.
struct Reports {
    std::map<std::string, std::string> values;  // what -> value as JSON
    std::vector<Invocation> invocations;
};

AppContext test_context() {
    AppContext context;
    // Scripts fall under default-src, which allows neither eval nor inline code. Styles get
    // 'unsafe-inline' because the test page sets its colours in a style attribute.
    context.security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    WindowSpec& main = context.main_window;
    main.label = "main";
    main.page = "index.html";
    main.title = "Quillmar";
    main.width = 460;
    main.height = 560;
    main.visible = true;
    main.decorations = false;
    main.resizable = false;
    main.background_rgba = 0x0b0d12ff;
    return context;
}

// The invoke handler holds a reference to reports, so reports must live until run() has returned.
// Callers may replace or add handlers on the returned object before they pass it on.
FrameworkHandlers handlers_for(GtkFramework& framework, Reports& reports,
                               std::function<void()> setup = {}) {
    FrameworkHandlers handlers;
    handlers.setup = std::move(setup);
    handlers.invoke = [&reports](const Invocation& call, InvokeReply reply) {
        reports.invocations.push_back(call);
        if (call.command == "report") {
            auto args = nlohmann::json::parse(call.args_json);
            // dump() turns the value back into JSON text, so a string keeps its quotes: the page's
            // 'blocked' is stored as "\"blocked\"", and the expectations are written that way.
            reports.values[args["what"].get<std::string>()] = args["value"].dump();
            reply(true, "null");
        } else if (call.command == "echo") {
            // Answered from another thread, as asynchronous commands are.
            std::thread([reply, args = call.args_json] {
                // Splices the arguments in as raw JSON: {"x":1} becomes {"got":{"x":1}}. The
                // thread owns copies of reply and the arguments, since call is a reference that
                // need not outlast the handler.
                reply(true, "{\"got\":" + args + "}");
                reply(true, "\"a second answer is dropped\"");
            }).detach();
        } else {
            reply(false, "\"unknown\"");
        }
    };
    (void)framework;
    return handlers;
}

// Runs the framework's loop until `done` holds (checked every 20 ms), then exits.
int run_until(GtkFramework& framework, FrameworkHandlers handlers, std::function<bool()> done,
              std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // The steady clock keeps the timeout right even if the system time is changed during a run.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The timer gets a bare pointer to this local object. It stays valid because run() below
    // blocks in this same frame while the timer is firing.
    struct Poll {
        GtkFramework* framework;
        std::function<bool()> done;
        std::chrono::steady_clock::time_point deadline;
    } poll{&framework, std::move(done), deadline};
    // GLib wants a plain C callback, so the lambda captures nothing and takes its state through
    // data. It runs on the loop's own thread, so done may call the framework directly but holds up
    // the loop while it works.
    g_timeout_add(20, [](gpointer data) noexcept -> gboolean {
        auto* p = static_cast<Poll*>(data);
        // Taken before done() is called, and it wins: a condition that first holds on a tick after
        // the deadline still ends the loop with 99, which the tests report as a timeout.
        bool timed_out = std::chrono::steady_clock::now() > p->deadline;
        if (p->done() || timed_out) {
            p->framework->exit(timed_out ? 99 : 0);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, &poll);
    return framework.run(std::move(handlers));
}

// Returns xprop's printed text for one property of a window. The exit status is not looked at;
// callers search the text, so a call that printed nothing simply fails to match.
std::string xprop(unsigned long window, const char* property) {
    std::string out;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    run_command({"xprop", "-id", id, property}, &out);
    return out;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// One pixel of the screen as the X server shows it.
Rgb screen_pixel(int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    // No real channel can be -1, so a failed read never equals an expected colour and the caller's
    // poll just tries again.
    if (!pixbuf) return {-1, -1, -1};
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    Rgb pixel{data[0], data[1], data[2]};
    g_object_unref(pixbuf);
    return pixel;
}

// The web processes this process started.
std::vector<int> web_processes() {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", so the next
        // line leaves just the process directories.
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself hold spaces or a closing one, so
        // the fields are counted from the last ')'. A process that ended in the meantime gives an
        // empty text, finds no ')' and is skipped.
        auto close = stat.rfind(')');
        // The kernel cuts process names to 15 characters, so "WebKitWebProcess", which has 16,
        // appears without its last letter.
        if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // State and parent id are the first two fields after the name. Zombies are left out
        // because a killed process stays listed until it is reaped, and would otherwise be counted
        // as a live one.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state != 'Z')
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Counts the reports of one name over the whole run, which shows a page that was loaded twice. The
// command is compared first, so arguments of other commands, which may have no "what", are not
// parsed.
int count_of(const Reports& reports, const std::string& what) {
    int count = 0;
    for (const auto& call : reports.invocations)
        if (call.command == "report" && nlohmann::json::parse(call.args_json)["what"] == what) ++count;
    return count;
}

TEST(GtkFramework, PagesLoadUnderThePolicyAndTheBridgeCarriesCommandsBothWays) {
    Pages pages;
    GtkFramework framework(pages.content());
    ASSERT_TRUE(framework.build(test_context()));
    Reports reports;
    // "eval" need not be waited for: the script sends it before the calls whose answers are
    // awaited here. The two plug-in results and the echo arrive later, each after a round trip
    // through the bridge.
    int code = run_until(framework, handlers_for(framework, reports), [&] {
        return reports.values.count("ready") && reports.values.count("echo") &&
               reports.values.count("set_size-error") && reports.values.count("is_visible");
    });
    ASSERT_EQ(code, 0) << "timed out; reports: " << reports.values.size() << " requests: " << pages.requested.size();
    EXPECT_EQ(reports.values["ready"], "\"quillmar://localhost/index.html\"");
    // The policy header is in force: no eval, no inline script.
    EXPECT_EQ(reports.values["eval"], "\"blocked\"");
    EXPECT_EQ(reports.values.count("inline"), 0u);
    EXPECT_EQ(reports.values["echo"], "{\"got\":{\"x\":1}}");
    EXPECT_EQ(reports.values["set_size-error"], "\"Command plugin:window|set_size not allowed by ACL\"");
    // The test's invoke handler would have answered "unknown" to this command, so a value of true
    // shows that the framework answered it itself once the permission check had passed.
    EXPECT_EQ(reports.values["is_visible"], "true");
    std::lock_guard lock(pages.mutex);
    ASSERT_FALSE(pages.permission_checks.empty());
    for (const auto& [command, label, local] : pages.permission_checks) {
        EXPECT_EQ(label, "main");
        EXPECT_TRUE(local);
    }
    for (const auto& call : reports.invocations) EXPECT_EQ(call.window_label, "main");
}

TEST(GtkFramework, EventsReachEveryWindowFromAnyThread) {
    Pages pages;
    GtkFramework framework(pages.content());
    ASSERT_TRUE(framework.build(test_context()));
    Reports reports;
    bool emitted = false;
    int code = run_until(framework, handlers_for(framework, reports), [&] {
        // "ready" is the script's last statement, so its receiving function is installed by then;
        // an event sent earlier could find no listener. The flag keeps later ticks from sending
        // again.
        if (reports.values.count("ready") && !emitted) {
            emitted = true;
            // The join blocks the main loop's thread until emit returns, so emit must not wait for
            // the main loop to do its work, or both threads would hang here.
            std::thread([&] { (void)framework.emit("level", "0.25"); }).join();
            (void)framework.emit("recording", "true");
        }
        return reports.values.count("event:level") && reports.values.count("event:recording");
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(reports.values["event:level"], "0.25");
    EXPECT_EQ(reports.values["event:recording"], "true");
}

// A hidden page cannot show the level meter: it gets no "level" events (a
// page that is not drawn keeps every style change it cannot finish), but
// every other event still reaches it; shown again, it gets levels again.
TEST(GtkFramework, HiddenPagesGetNoLevelEvents) {
    Pages pages;
    GtkFramework framework(pages.content());
    AppContext context = test_context();
    ASSERT_TRUE(framework.build(context));
    // Events each page reported, by window.
    std::map<std::string, std::vector<std::string>> seen;
    FrameworkHandlers handlers;
    handlers.invoke = [&](const Invocation& call, InvokeReply reply) {
        auto args = nlohmann::json::parse(call.args_json);
        // One line for each report, such as "event:level 0.25", filed under the window it came
        // from. Name and JSON value are joined so that has() can look for an exact pair.
        seen[call.window_label].push_back(args["what"].get<std::string>() + " " + args["value"].dump());
        reply(true, "null");
    };
    // The second window is a copy of the main one under its own label. It loads the same page, so
    // visibility is what separates the two.
    handlers.setup = [&] {
        WindowSpec hidden = context.main_window;
        hidden.label = "hidden";
        hidden.visible = false;
        ASSERT_TRUE(framework.create_window(hidden));
    };
    auto has = [&](const std::string& label, const std::string& line) {
        const auto& lines = seen[label];
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Each tick runs at most one step and returns, which gives the loop time to deliver what the
    // step sent. The two levels differ, 0.25 and 0.5, so a late first level cannot pass for the
    // second.
    int step = 0;
    int code = run_until(framework, handlers, [&] {
        switch (step) {
            case 0:
                if (!has("hidden", "ready \"quillmar://localhost/index.html\"") ||
                    !has("main", "ready \"quillmar://localhost/index.html\"") ||
                    !*framework.is_window_visible("main"))
                    return false;
                (void)framework.emit("level", "0.25");
                (void)framework.emit("recording", "true");
                step = 1;
                return false;
            case 1:
                // Each page gets its events in order: "recording" came last.
                if (!has("hidden", "event:recording true") || !has("main", "event:recording true")) return false;
                EXPECT_TRUE(has("main", "event:level 0.25"));
                // This absence means something because "recording" was sent after the level and
                // has already arrived: a level on its way to this page would have been seen before
                // it.
                EXPECT_FALSE(has("hidden", "event:level 0.25"));
                EXPECT_TRUE(framework.show_window("hidden"));
                (void)framework.emit("level", "0.5");
                step = 2;
                return false;
            default:
                return has("hidden", "event:level 0.5") && has("main", "event:level 0.5");
        }
    });
    ASSERT_EQ(code, 0) << "step " << step;
}

// GDK's GL stays off: the back end draws nothing with it, and the web
// processes then paint the pages without GL contexts of their own. The page
// is drawn all the same.
TEST(GtkFramework, PagesAreDrawnWithGdkGlOff) {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A GTK window has no GdkWindow until it is realized, and the GL context is asked for on that
    // GdkWindow.
    gtk_widget_realize(probe);
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    EXPECT_EQ(gl, nullptr) << "GDK made a GL context";
    if (gl) g_object_unref(gl);
    if (error) g_error_free(error);
    gtk_widget_destroy(probe);

    Pages pages;
    GtkFramework framework(pages.content());
    AppContext context = test_context();
    // Keeps centring out of the way of the fixed position set below, on which the sampled pixel
    // depends.
    context.main_window.centered = false;
    ASSERT_TRUE(framework.build(context));
    Reports reports;
    bool painted = false;
    Rgb seen{};
    int code = run_until(framework, handlers_for(framework, reports), [&] {
        if (!reports.values.count("ready")) return false;
        if (!painted) {
            // Set first so that the move and the script happen once. The tick then returns,
            // because the new colour cannot reach the screen while this callback holds the loop;
            // later ticks sample until it does.
            painted = true;
            EXPECT_TRUE(framework.set_window_position("main", 100, 80));
            framework.run_script("main", "document.body.style.background = 'rgb(200, 40, 90)';");
            return false;
        }
        // Screen point 330,480: the window stands at 100,80 without decorations, so this is the
        // middle of its 460 width and 400 down its 560 height, well below the heading's text.
        seen = screen_pixel(100 + 230, 80 + 400);
        return seen.r == 200 && seen.g == 40 && seen.b == 90;
    });
    EXPECT_EQ(code, 0) << "the page shows " << seen.r << "," << seen.g << "," << seen.b;
}

// A web process that dies (a crash, the kernel's memory killer) takes its
// page with it: the page is loaded again and starts afresh.
TEST(GtkFramework, APageWhoseWebProcessDiedIsLoadedAgain) {
    Pages pages;
    GtkFramework framework(pages.content());
    ASSERT_TRUE(framework.build(test_context()));
    Reports reports;
    bool killed = false;
    int code = run_until(framework, handlers_for(framework, reports), [&] {
        if (!killed) {
            // Waits for the first load to report, so that there is a running page to lose and the
            // later count of 2 can come from nothing but a second load.
            if (count_of(reports, "ready") != 1) return false;
            auto pids = web_processes();
            EXPECT_EQ(pids.size(), 1u);
            for (int pid : pids) kill(pid, SIGKILL);
            killed = true;
            return false;
        }
        // "ready" is sent by a script in the head, before the rest of the page is parsed, so the
        // finished load is waited for as well.
        return count_of(reports, "ready") == 2 && framework.page_loaded("main");
    });
    ASSERT_EQ(code, 0) << "the page reported ready " << count_of(reports, "ready") << " times";
}

// The main window's page is made when the window is first shown and
// released a while after it was hidden; shown again, it is made afresh. The
// pages of all windows live in one web process.
TEST(GtkFramework, TheMainWindowHasAPageOnlyWhileItIsInUse) {
    // GTK's and WebKit's complaints about how their objects are made.
    static std::vector<std::string> complaints;
    // The list is static because a handler without captures can reach nothing else, and so it
    // outlives the test. Clearing it keeps a repeated run in the same process from seeing old
    // messages.
    complaints.clear();
    GLogFunc previous = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer) noexcept {
            if (level & G_LOG_LEVEL_CRITICAL) complaints.emplace_back(message);
        },
        nullptr);
    Pages pages;
    GtkFramework framework(pages.content());
    // Short enough for the test to wait out: step 2 below lets a full second pass, more than three
    // times this delay.
    framework.set_page_release_delay(std::chrono::milliseconds(300));
    AppContext context = test_context();
    context.main_window.visible = false;
    ASSERT_TRUE(framework.build(context));
    std::map<std::string, int> ready;  // "ready" reports by window
    FrameworkHandlers handlers;
    handlers.invoke = [&](const Invocation& call, InvokeReply reply) {
        if (call.command == "report" && nlohmann::json::parse(call.args_json)["what"] == "ready")
            ++ready[call.window_label];
        reply(true, "null");
    };
    handlers.setup = [&] {
        // The copy is taken after visible was set to false, so this window is hidden too. Its page
        // loads nevertheless, which sets it apart from the main window, whose page waits for the
        // first showing.
        WindowSpec other = context.main_window;
        other.label = "other";
        ASSERT_TRUE(framework.create_window(other));
    };
    int step = 0;
    std::chrono::steady_clock::time_point hidden_at;
    int code = run_until(framework, handlers, [&] {
        switch (step) {
            case 0:
                // The other window's page has loaded, the hidden main window has none.
                if (ready["other"] != 1) return false;
                EXPECT_EQ(ready["main"], 0);
                EXPECT_FALSE(framework.page_loaded("main"));
                EXPECT_TRUE(framework.has_window("main"));
                // The X window is there before any page is, so code that needs the window's id
                // does not depend on the page.
                EXPECT_NE(framework.x_window("main"), 0u);
                EXPECT_TRUE(framework.show_window("main"));
                step = 1;
                return false;
            case 1:
                if (ready["main"] != 1 || !framework.page_loaded("main")) return false;
                EXPECT_EQ(web_processes().size(), 1u);
                // Hidden and shown again at once: the page stays.
                EXPECT_TRUE(framework.hide_window("main"));
                EXPECT_TRUE(framework.show_window("main"));
                // Noted after the hide and the show, so the second that step 2 waits covers the
                // whole release delay. A release left pending by the hide would strike within it.
                hidden_at = std::chrono::steady_clock::now();
                step = 2;
                return false;
            case 2:
                if (std::chrono::steady_clock::now() - hidden_at < std::chrono::seconds(1)) return false;
                EXPECT_TRUE(framework.page_loaded("main"));
                // Still 1: the page was kept, not dropped and quietly loaded again.
                EXPECT_EQ(ready["main"], 1);
                EXPECT_TRUE(framework.hide_window("main"));
                step = 3;
                return false;
            case 3:
                // Polls until the release has happened. The window itself remains, as the
                // visibility query on it still gives an answer.
                if (framework.page_loaded("main")) return false;
                EXPECT_FALSE(*framework.is_window_visible("main"));
                // Events find no page and are dropped.
                (void)framework.emit("recording", "true");
                // The other window has been hidden all along and keeps its page; the release
                // applies to the main window.
                EXPECT_TRUE(framework.page_loaded("other"));
                EXPECT_TRUE(framework.show_window("main"));
                step = 4;
                return false;
            default:
                // A second "ready" proves that the script ran again from the start, which a page
                // merely shown again would not do.
                return ready["main"] == 2 && framework.page_loaded("main");
        }
    });
    g_log_set_default_handler(previous, nullptr);
    ASSERT_EQ(code, 0) << "step " << step;
    EXPECT_EQ(ready["other"], 1);
    EXPECT_EQ(web_processes().size(), 1u);
    // Compared with an empty list, rather than tested for emptiness, so that a failure prints the
    // messages themselves.
    EXPECT_EQ(complaints, std::vector<std::string>{});
}

TEST(GtkFramework, WindowPropertiesAsTheWindowManagerSeesThem) {
    Pages pages;
    GtkFramework framework(pages.content());
    AppContext context = test_context();
    context.main_window.visible = false;
    ASSERT_TRUE(framework.build(context));
    Reports reports;
    std::vector<std::pair<std::string, WindowEvent>> events;
    auto handlers = handlers_for(framework, reports, [&] {
        // Most of these settings are the opposite of the main window's or of a plain window's, and
        // several are read back below through X: size, the 32-bit depth of a transparent window,
        // always on top, no taskbar entry and no input focus.
        WindowSpec overlay;
        overlay.label = "overlay";
        overlay.page = "index.html?overlay=1";
        overlay.width = 460;
        overlay.height = 170;
        overlay.visible = false;
        overlay.decorations = false;
        overlay.transparent = true;
        overlay.resizable = false;
        overlay.always_on_top = true;
        overlay.skip_taskbar = true;
        overlay.focusable = false;
        overlay.focus = false;
        ASSERT_TRUE(framework.create_window(overlay));
        // The label is taken by now, so the second call has to fail rather than replace the
        // window.
        EXPECT_FALSE(framework.create_window(overlay));
    });
    handlers.window_event = [&](const std::string& label, WindowEvent event) {
        events.emplace_back(label, event);
    };
    int step = 0;
    int code = run_until(framework, handlers, [&] {
        switch (step) {
            case 0:
                if (!framework.has_window("overlay") || !framework.page_loaded("overlay")) return false;
                EXPECT_FALSE(*framework.is_window_visible("main"));
                EXPECT_TRUE(framework.show_window("main"));
                EXPECT_TRUE(framework.show_window("overlay"));
                EXPECT_TRUE(framework.set_window_position("overlay", 410, 600));
                step = 1;
                return false;
            case 1:
                // The window manager handles the shown window in its own time, so the state is
                // polled. Reading it right after show_window could find the property not yet set.
                if (xprop(framework.x_window("overlay"), "_NET_WM_STATE").find("ABOVE") ==
                    std::string::npos)
                    return false;
                step = 2;
                return true;
        }
        return true;
    });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(*framework.is_window_visible("main"));
    EXPECT_FALSE(*framework.is_window_maximized("main"));
    // A label that no window has gives a failed result, not a crash or a silent success.
    EXPECT_FALSE(framework.show_window("nothing"));

    std::string state = xprop(framework.x_window("overlay"), "_NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    std::string hints = xprop(framework.x_window("overlay"), "WM_HINTS");
    EXPECT_NE(hints.find("Client accepts input or input focus: False"), std::string::npos) << hints;

    std::string info;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", framework.x_window("overlay"));
    run_command({"xwininfo", "-id", id}, &info);
    EXPECT_NE(info.find("Width: 460"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 170"), std::string::npos) << info;
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << info;  // the RGBA visual
    std::snprintf(id, sizeof id, "0x%lx", framework.x_window("main"));
    // Both windows are 460 wide, so text left over from the overlay could satisfy the check on the
    // main window.
    info.clear();
    run_command({"xwininfo", "-id", id}, &info);
    EXPECT_NE(info.find("Width: 460"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 560"), std::string::npos) << info;
    std::string motif = xprop(framework.x_window("main"), "_MOTIF_WM_HINTS");
    EXPECT_NE(motif.find("_MOTIF_WM_HINTS"), std::string::npos) << motif;  // undecorated
}

TEST(GtkFramework, ClosingOnlyAsksTheCore) {
    Pages pages;
    GtkFramework framework(pages.content());
    ASSERT_TRUE(framework.build(test_context()));
    Reports reports;
    std::vector<std::pair<std::string, WindowEvent>> events;
    auto handlers = handlers_for(framework, reports);
    handlers.window_event = [&](const std::string& label, WindowEvent event) {
        events.emplace_back(label, event);
    };
    bool closed = false;
    int code = run_until(framework, handlers, [&] {
        if (!framework.page_loaded("main")) return false;
        if (!closed) {
            closed = true;
            // The key press goes to whichever window has the focus, so the main window must get it
            // first. The 0.3 s pause below leaves the window manager time to act on the request.
            EXPECT_TRUE(framework.focus_window("main"));
            // The window manager's close (openbox binds Alt+F4 to it).
            std::thread([] {
                // Run on its own thread because the command takes a while, and the main loop must
                // keep turning to receive the close request it brings about.
                run_command({"sh", "-c", "sleep 0.3; xdotool key alt+F4"});
            }).detach();
        }
        for (const auto& [label, event] : events)
            if (label == "main" && event == WindowEvent::close_requested) return true;
        return false;
    });
    ASSERT_EQ(code, 0);
    // The handler merely noted the request. That the window is still there shows that closing it
    // is left to whoever handles the event.
    EXPECT_TRUE(framework.has_window("main"));
}

TEST(GtkFramework, PostRunsOnTheMainThreadAndExitEndsTheLoopWithItsCode) {
    Pages pages;
    GtkFramework framework(pages.content());
    ASSERT_TRUE(framework.build(test_context()));
    EXPECT_TRUE(framework.on_main_thread());
    bool ran_on_main = false;
    FrameworkHandlers handlers;
    handlers.setup = [&] {
        // Follows one path over three threads: a worker posts a function, the main loop runs it,
        // and another worker calls exit. The code 7 must come out of run(), so exit has to work
        // away from the main thread.
        std::thread([&] {
            EXPECT_FALSE(framework.on_main_thread());
            framework.post([&] {
                ran_on_main = framework.on_main_thread();
                std::thread([&] { framework.exit(7); }).detach();
            });
        }).detach();
    };
    EXPECT_EQ(framework.run(handlers), 7);
    EXPECT_TRUE(ran_on_main);
    // With the loop ended nothing would run the function, so post has to say that it did not take
    // it.
    EXPECT_FALSE(framework.post([] {}));
}

TEST(GtkFramework, MonitorsInPhysicalPixels) {
    Pages pages;
    GtkFramework framework(pages.content());
    auto monitors = framework.monitors();
    // The figures describe the test session's display: a single 1280x800 screen at scale 1. Run
    // under another display, this test fails. No build() comes first, so monitor queries have to
    // work without it.
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1280u);
    EXPECT_EQ(monitors[0].height, 800u);
    EXPECT_EQ(monitors[0].scale, 1.0);
    auto primary = framework.primary_monitor();
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(primary->width, 1280u);
    // The pointer is moved from outside, and the command has finished before the position is read.
    // The assertion on its exit status keeps a missing tool from looking like a wrong position.
    ASSERT_EQ(run_command({"xdotool", "mousemove", "300", "200"}), 0);
    auto cursor = framework.cursor_position();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, 300);
    EXPECT_EQ(cursor->y, 200);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// The real pages of the build, served from the embedded asset table: the
// page script runs under the app's policy and asks the back end for its
// start-up reads.
TEST(GtkFramework, EmbeddedPagesRunAndCallTheBackEnd) {
    GtkFramework framework(embedded_web_content());
    AppContext context = build_app_context(build_deployment_settings());
    context.main_window.visible = true;
    context.main_window.centered = false;
    ASSERT_TRUE(framework.build(context));
    std::vector<std::string> commands;
    FrameworkHandlers handlers;
    handlers.invoke = [&](const Invocation& call, InvokeReply reply) {
        commands.push_back(call.command);
        // Each command is refused with an error object, so the page has to carry on through failed
        // start-up reads to reach the three calls that are waited for.
        reply(false, "{\"code\":\"error.raw\",\"params\":{\"detail\":\"test\"}}");
    };
    int code = run_until(framework, handlers,
                         [&] { return commands.size() >= 3 && framework.page_loaded("main"); });
    ASSERT_EQ(code, 0) << "the page made " << commands.size() << " calls";
    EXPECT_TRUE(framework.page_loaded("main"));
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// The tray item as a desktop's tray host sees it on the session bus.
TEST(GtkFramework, TrayMenuItemsReachTheHandler) {
    Pages pages;
    GtkFramework framework(pages.content());
    AppContext context = test_context();
    context.main_window.visible = false;
    ASSERT_TRUE(framework.build(context));
    std::vector<std::string> items;
    std::string title, new_title;
    // Atomic because the worker thread sets one of them and the loop's thread reads it, and the
    // other way round. clicked is set last, so once it reads true both title strings are complete
    // and may be read.
    std::atomic<bool> clicked = false, retitled = false;
    FrameworkHandlers handlers;
    handlers.setup = [&] {
        EXPECT_FALSE(framework.set_tray_tooltip("Quillmar"));  // no tray yet
        TraySpec tray{"test", "Quillmar", {{"settings", "Settings"}, {"quit", "Quit"}}, false};
        ASSERT_TRUE(framework.create_tray(tray));
        // One tray at a time: the second call with the same description must fail.
        EXPECT_FALSE(framework.create_tray(tray));
        // The script's commands talk to the tray over the session bus, and the main loop has to be
        // running to answer. Calling them from setup directly would hold up the very thread they
        // wait for.
        std::thread([&] {
            std::string tool = std::string(QUILLMAR_SOURCE_DIR) + "/tests/linux/tray.sh";
            run_command({tool, "wait", "quillmar_test"});
            run_command({tool, "title", "quillmar_test"}, &title);
            (void)framework.post([&] {
                EXPECT_TRUE(framework.set_tray_tooltip("Quillmar \u2014 Ctrl+Alt+K"));
                retitled = true;
            });
            // The tooltip is changed on the main thread, so the worker waits for it here; asking
            // at once could still return the old title.
            test::wait_until([&] { return retitled.load(); });
            run_command({tool, "title", "quillmar_test"}, &new_title);
            run_command({tool, "click", "quillmar_test", "Settings"});
            run_command({tool, "click", "quillmar_test", "Quit"});
            clicked = true;
        }).detach();
    };
    handlers.tray_menu = [&](const std::string& id) { items.push_back(id); };
    // Both conditions are needed: the script may have finished before the loop has handed over the
    // last click, and the clicks may arrive before the script has ended.
    int code = run_until(framework, handlers, [&] { return clicked && items.size() >= 2; });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(items, (std::vector<std::string>{"settings", "quit"}));
    EXPECT_EQ(title, "Quillmar\n");
    EXPECT_EQ(new_title, "Quillmar \u2014 Ctrl+Alt+K\n");
}

}  // namespace
}  // namespace quillmar
