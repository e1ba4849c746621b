// The pages' memory over a long dictation: the real panel and overlay pages
// of the build in the Linux host's web views, fed the event stream of a
// recording ("recording" true, "level" every 45 ms, "partial" and "progress"
// every 0.7 s) for a given time, in two halves: the panel shown, then
// hidden (as while the user dictates into another program; its page is
// released a while later). The overlay is shown throughout. Every 30 s and
// at the end of each half it prints the RSS, the anonymous memory (heaps and
// buffers: unlike PSS, not moved by other programs mapping the same
// libraries) and the CPU time of each web process of the program; the
// growth over each half is the figure to watch. Runs inside
// tests/linux/desktop-session.sh:
//   tests/linux/desktop-session.sh build/release/quillmar_page_soak [SECONDS]
// SECONDS (default 600) is the whole run.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "gtk_framework.h"
#include "wiring/setup.h"

namespace quillmar {
namespace {

struct ProcessFigures {
    long rss_kb = 0;
    long anonymous_kb = 0;
    double cpu_seconds = 0;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long field_kb(const std::string& rollup, const std::string& name) {
    auto at = rollup.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtol(rollup.c_str() + at + name.size() + 2, nullptr, 10);
}

// The web processes among this process's children, by pid.
std::map<int, ProcessFigures> web_processes() {
    std::map<int, ProcessFigures> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    long ticks = sysconf(_SC_CLK_TCK);
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string base = "/proc/" + std::to_string(pid);
        std::string stat = read_text(base + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0, utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i) rest >> skip;
        rest >> utime >> stime;
        if (ppid != getpid()) continue;
        std::string rollup = "\n" + read_text(base + "/smaps_rollup");
        found[pid] = {field_kb(rollup, "Rss"), field_kb(rollup, "Anonymous"),
                      static_cast<double>(utime + stime) / static_cast<double>(ticks)};
    }
    closedir(proc);
    return found;
}

struct Soak {
    GtkFramework* framework = nullptr;
    std::chrono::steady_clock::time_point start;
    double seconds = 600;
    double events_started_at = 0;
    int step = 0;            // 45 ms steps since the start of the events
    bool events_started = false;
    bool panel_hidden = false;
    std::map<int, ProcessFigures> half_start;
    double half_started_at = 0;
    double last_report = 0;

    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void print(const char* what) {
        auto now = web_processes();
        std::printf("%7.1f s  %s\n", elapsed(), what);
        for (const auto& [pid, figures] : now) {
            const ProcessFigures& before = half_start.count(pid) ? half_start[pid] : figures;
            double span = elapsed() - half_started_at;
            std::printf("    web process %-7d RSS %7.1f MB (%+7.1f)  anonymous %7.1f MB (%+7.1f)  CPU %5.2f cores\n",
                        pid, figures.rss_kb / 1024.0, (figures.rss_kb - before.rss_kb) / 1024.0,
                        figures.anonymous_kb / 1024.0, (figures.anonymous_kb - before.anonymous_kb) / 1024.0,
                        span > 0 ? (figures.cpu_seconds - before.cpu_seconds) / span : 0.0);
        }
        std::fflush(stdout);
    }

    void begin_half(const char* what) {
        half_start = web_processes();
        half_started_at = elapsed();
        last_report = half_started_at;
        print(what);
    }

    // One 45 ms step of a recording's events.
    void tick() {
        double level = 0.5 + 0.45 * std::sin(step * 0.7);
        (void)framework->emit("level", std::to_string(level));
        if (step % 16 == 0) {
            int words = step / 16;
            std::string partial = "\"hello world number " + std::to_string(words % 40) + " of a long dictation\"";
            (void)framework->emit("partial", partial);
            (void)framework->emit("progress", std::to_string(words / 4));
        }
        ++step;
    }
};

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
    using namespace quillmar;
    if (!init_gtk(&argc, &argv)) {
        std::fprintf(stderr, "page_soak: no X display (run it inside tests/linux/desktop-session.sh)\n");
        return 1;
    }
    Soak soak;
    if (argc > 1) soak.seconds = std::atof(argv[1]);
    GtkFramework framework(embedded_web_content());
    soak.framework = &framework;
    AppContext context = build_app_context(build_deployment_settings());
    if (!framework.build(context)) return 1;

    FrameworkHandlers handlers;
    // The pages' start-up reads, answered as an idle program with its model
    // would answer them.
    handlers.invoke = [](const Invocation& call, InvokeReply reply) {
        static const std::map<std::string, std::string> answers = {
            {"load_settings", R"({"shortcut":"Ctrl+Shift+D","hold_mode":false,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"})"},
            {"list_devices", R"([{"name":"Quill-Test-Mic","is_default":true}])"},
            {"is_elevated", "false"},
            {"shortcut_error", "null"},
            {"autostart_status", R"({"enabled":false,"admin":false,"unknown":false})"},
            {"app_version", "\"0.1.21\""},
            {"voice_status", R"({"available":true,"model_path":"/models","reason":null})"},
            {"recovered_session", "\"\""},
            {"dictation_state", R"({"recording":true,"transcribing":false})"},
            {"focused_app_info", R"({"icon":"","name":"Editor"})"},
            {"list_history", "[]"},
        };
        auto answer = answers.find(call.command);
        if (answer != answers.end()) reply(true, answer->second);
        else reply(true, "null");
    };
    handlers.setup = [&] {
        if (auto made = framework.create_window(overlay_window_spec()); !made) {
            std::fprintf(stderr, "page_soak: %s\n", made.error().c_str());
            framework.exit(1);
        }
    };
    soak.start = std::chrono::steady_clock::now();
    g_timeout_add(45, [](gpointer data) noexcept -> gboolean {
        auto* s = static_cast<Soak*>(data);
        GtkFramework& f = *s->framework;
        if (!s->events_started) {
            if (!f.page_loaded("overlay") || s->elapsed() < 5) return G_SOURCE_CONTINUE;
            (void)f.show_window("overlay");
            (void)f.show_window("main");
            (void)f.emit("recording", "true");
            s->events_started = true;
            s->events_started_at = s->elapsed();
            s->begin_half("the panel and the overlay shown: events start");
            return G_SOURCE_CONTINUE;
        }
        s->tick();
        double now = s->elapsed();
        double middle = s->events_started_at + s->seconds / 2;
        if (!s->panel_hidden && now >= middle) {
            s->print("end of the half with the panel shown");
            (void)f.hide_window("main");
            s->panel_hidden = true;
            s->begin_half("the panel hidden");
        } else if (now >= s->events_started_at + s->seconds) {
            s->print("end of the half with the panel hidden");
            (void)f.emit("recording", "false");
            f.exit(0);
            return G_SOURCE_REMOVE;
        } else if (now - s->last_report >= 30) {
            s->last_report = now;
            s->print(s->panel_hidden ? "panel hidden" : "panel shown");
        }
        return G_SOURCE_CONTINUE;
    }, &soak);
    return framework.run(std::move(handlers));
}
