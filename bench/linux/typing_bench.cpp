// Typing speed on X11: one batch of synthesised key input through the host's
// XTest path against `xdotool type --delay 0` with the same text, each until
// the target window (quillmar_test_window) holds the whole text. Runs inside
// tests/linux/desktop-session.sh:
//   tests/linux/desktop-session.sh build/release/quillmar_linux_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// 500 characters of dictation-like text: letters, digits, punctuation and a
// few accented letters that the US layout has no key for.
std::string sample_text() {
    std::string sentence = "Quillmar typed this sentence, number 42, into a caf\u00e9 window; ";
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
        while (read_file(file).empty() && access(file.c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run({"xdotool", "search", "--sync", "--name", "^typing target$", "windowactivate", "--sync"});
    }
    ~Target() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    void wait_for(const std::string& text) const {
        while (read_file(file) != text) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Until the text has not changed for `quiet`; answers the time of the
    // last change.
    std::chrono::steady_clock::time_point settle(std::chrono::milliseconds quiet) const {
        std::string last = read_file(file);
        auto changed = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - changed < quiet) {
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

void BM_XTestBatch(benchmark::State& state) {
    std::string text = sample_text();
    std::vector<KeyInput> inputs;
    for (char16_t unit : utf8_to_utf16(text)) {
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), false});
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), true});
    }
    LinuxSystem system;
    double send_seconds = 0;
    for (auto _ : state) {
        Target target(session_dir());
        auto start = std::chrono::steady_clock::now();
        if (system.send_key_inputs(inputs) != inputs.size()) state.SkipWithError("inputs refused");
        send_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        target.wait_for(text);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["send_ms"] = 1000 * send_seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_XTestBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
