// Typing speed on X11: one batch of synthesised key input through the host's
// XTest path against `xdotool type --delay 0` with the same text, into a
// fresh target window (quillmar_test_window) each run. Every wait has a 10 s
// limit: a text that does not arrive intact within it fails the run.
// BM_SideBySide runs the two in turn and reports the speed-up; the others
// time each one to the text in the window. Runs inside
// tests/linux/desktop-session.sh:
//   tests/linux/desktop-session.sh build/release/quillmar_linux_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_system.h"
#include "util/utf.h"

extern char** environ;

namespace quillmar {
namespace {

constexpr auto time_limit = std::chrono::seconds(10);

// 500 UTF-16 units of dictation-like text: letters, digits, punctuation,
// accented letters the US layout has no key for, and an emoji.
std::string sample_text() {
    std::string sentence =
        "Quillmar typed sentence 42 into a caf\u00e9, na\u00efve \u00fcber \u00e0 la "
        "cr\u00e8me \U0001F3A4; ";
    std::string text;
    while (utf16_length(text) < 500) text += sentence;
    auto units = utf8_to_utf16(text);
    units.resize(500);
    return utf16_to_utf8_lossy(units);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

int run(std::vector<std::string> argv) {
    pid_t pid = spawn(std::move(argv));
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A fresh target window per iteration: it must start empty and focused.
struct Target {
    std::string file;
    pid_t pid = -1;
    explicit Target(const std::string& dir) : file(dir + "/typed.txt") {
        std::remove(file.c_str());
        pid = spawn({QUILLMAR_BINARY_DIR "/quillmar_test_window", file});
        auto deadline = std::chrono::steady_clock::now() + time_limit;
        while (access(file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Until it has the focus: a window found before it is mapped cannot take it.
        while (std::chrono::steady_clock::now() < deadline) {
            run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^typing target$",
                 "windowactivate", "--sync"});
            if (run({"sh", "-c", "[ \"$(xdotool getactivewindow getwindowname)\" = 'typing target' ]"}) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Target() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // False when the window does not hold `text` within the time limit.
    bool wait_for(const std::string& text) const {
        auto deadline = std::chrono::steady_clock::now() + time_limit;
        while (read_file(file) != text) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Until the text has not changed for `quiet` (or the time limit);
    // answers the time of the last change.
    std::chrono::steady_clock::time_point settle(std::chrono::milliseconds quiet) const {
        std::string last = read_file(file);
        auto changed = std::chrono::steady_clock::now();
        auto deadline = changed + time_limit;
        while (std::chrono::steady_clock::now() - changed < quiet &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::string now = read_file(file);
            if (now != last) {
                last = now;
                changed = std::chrono::steady_clock::now();
            }
        }
        return changed;
    }
};

std::string session_dir() {
    const char* dir = std::getenv("QUILLMAR_SESSION_DIR");
    return dir ? dir : "/tmp";
}

std::vector<KeyInput> inputs_of(const std::string& text) {
    std::vector<KeyInput> inputs;
    for (char16_t unit : utf8_to_utf16(text)) {
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), false});
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), true});
    }
    return inputs;
}

void fail_delivery(benchmark::State& state, const Target& target) {
    std::string got = read_file(target.file);
    state.SkipWithError(("the text did not arrive intact within 10 s (" +
                         std::to_string(utf16_length(got)) + " of 500 units)")
                            .c_str());
}

void BM_XTestBatch(benchmark::State& state) {
    std::string text = sample_text();
    auto inputs = inputs_of(text);
    LinuxSystem system;
    double send_seconds = 0;
    for (auto _ : state) {
        Target target(session_dir());
        auto start = std::chrono::steady_clock::now();
        if (system.send_key_inputs(inputs) != inputs.size()) {
            state.SkipWithError("inputs refused");
            break;
        }
        send_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!target.wait_for(text)) {
            fail_delivery(state, target);
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["send_ms"] = 1000 * send_seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_XTestBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A sender that closes its connection right after the batch (a program that
// exits at once): the characters on spare key codes must still arrive. The
// time runs to the text in the window, the close included.
void BM_XTestSenderThatCloses(benchmark::State& state) {
    std::string text = sample_text();
    auto inputs = inputs_of(text);
    for (auto _ : state) {
        Target target(session_dir());
        auto start = std::chrono::steady_clock::now();
        bool sent = false;
        {
            LinuxSystem system;
            sent = system.send_key_inputs(inputs) == inputs.size();
        }
        if (!sent) {
            state.SkipWithError("inputs refused");
            break;
        }
        if (!target.wait_for(text)) {
            fail_delivery(state, target);
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_XTestSenderThatCloses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XdotoolType(benchmark::State& state) {
    std::string text = sample_text();
    // xdotool's own pace loses characters at --delay 0: the time is until the
    // target stops changing, and the counters say how much arrived intact.
    double send_seconds = 0, intact = 0, received = 0;
    for (auto _ : state) {
        Target target(session_dir());
        auto start = std::chrono::steady_clock::now();
        run({"xdotool", "type", "--delay", "0", text});
        send_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto last = target.settle(std::chrono::milliseconds(500));
        std::string got = read_file(target.file);
        received += static_cast<double>(utf16_length(got));
        intact += got == text ? 1 : 0;
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    }
    double n = static_cast<double>(state.iterations());
    state.counters["send_ms"] = 1000 * send_seconds / n;
    state.counters["chars_received"] = received / n;
    state.counters["runs_intact"] = intact / n;
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_XdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The two in turn, so that each pair meets the same load. Timed is the hand-
// over of the 500 units to the X server: for XTest the batch on a connection
// already open (the program keeps its own open), the spare key codes mapped
// anew, up to the server's answer after the last key; for xdotool its whole
// run. The counters add when the text was in the window (XTest: whole, or
// the run fails) or stopped changing (xdotool), and what xdotool delivered.
void BM_SideBySide(benchmark::State& state) {
    using Ms = std::chrono::duration<double, std::milli>;
    std::string text = sample_text();
    auto inputs = inputs_of(text);
    double xtest_send = 0, xtest_arrived = 0, xdotool_send = 0, xdotool_settled = 0;
    double xdotool_units = 0, xdotool_intact = 0;
    std::vector<double> speedups;
    for (auto _ : state) {
        double ours = 0;
        {
            Target target(session_dir());
            LinuxSystem system;
            (void)system.is_key_down(ModifierKey::shift);  // opens the connection
            auto start = std::chrono::steady_clock::now();
            if (system.send_key_inputs(inputs) != inputs.size()) {
                state.SkipWithError("inputs refused");
                break;
            }
            ours = Ms(std::chrono::steady_clock::now() - start).count();
            if (!target.wait_for(text)) {
                fail_delivery(state, target);
                break;
            }
            xtest_arrived += Ms(std::chrono::steady_clock::now() - start).count();
        }
        double theirs = 0;
        {
            Target target(session_dir());
            auto start = std::chrono::steady_clock::now();
            run({"xdotool", "type", "--delay", "0", text});
            theirs = Ms(std::chrono::steady_clock::now() - start).count();
            xdotool_settled += Ms(target.settle(std::chrono::milliseconds(500)) - start).count();
            std::string got = read_file(target.file);
            xdotool_units += static_cast<double>(utf16_length(got));
            xdotool_intact += got == text ? 1 : 0;
        }
        xtest_send += ours;
        xdotool_send += theirs;
        speedups.push_back(theirs / ours);
        state.SetIterationTime(ours / 1000);
    }
    if (speedups.empty()) return;
    double n = static_cast<double>(speedups.size());
    std::sort(speedups.begin(), speedups.end());
    state.counters["xtest_send_ms"] = xtest_send / n;
    state.counters["xtest_in_window_ms"] = xtest_arrived / n;
    state.counters["xdotool_send_ms"] = xdotool_send / n;
    state.counters["xdotool_settled_ms"] = xdotool_settled / n;
    state.counters["xdotool_units"] = xdotool_units / n;
    state.counters["xdotool_runs_intact"] = xdotool_intact / n;
    state.counters["speedup_median"] = speedups[speedups.size() / 2];
    state.SetItemsProcessed(static_cast<std::int64_t>(speedups.size()) * 500);
}
BENCHMARK(BM_SideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
