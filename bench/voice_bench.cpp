// Speed of the dictation engine's hot paths: the capture handler per packet,
// the worker's cut search over 40 s, and finishing a long rest.

#include <benchmark/benchmark.h>

#include <random>

#include "shell/app.h"
#include "support/dictation.h"
#include "voice/capture.h"
#include "voice/finish.h"
#include "voice/recognizer.h"
#include "voice/recording.h"
#include "voice/session.h"

namespace quillmar {
namespace {

// The fixed seed makes the samples repeat from run to run; they lie between -amplitude and
// amplitude.
std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> spread(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto& x : out) x = spread(random);
    return out;
}

void BM_CaptureLoop48kStereo10ms(benchmark::State& state) {
    test::TestPlatform platform;
    auto buffer = std::make_shared<SampleBuffer>();
    CaptureStreamState stream(buffer, std::chrono::steady_clock::now());
    // 480 frames of two interleaved samples make 960 floats; the size handed to capture_loop
    // counts floats, not frames.
    auto packet = noise(960, 0.3f, 1);  // 10 ms of 48 kHz stereo
    std::size_t packets = 0;
    for (auto _ : state) {
        capture_loop(platform.the_app(), stream, packet.data(), packet.size(), 2, 48000,
                     std::chrono::steady_clock::now());
        // Samples and events would pile up over a long run, so both are dropped after every 100000
        // packets, or 1000 s of audio. The lock ends with this block, before the next packet is
        // handed over.
        if (++packets % 100000 == 0) {
            auto lock = buffer->lock();
            lock->clear();
            platform.framework.clear_events();
        }
    }
    // Seconds of audio per second of work.
    state.counters["x_real_time"] = benchmark::Counter(
        0.01 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A million packets in 2 s of work, for instance, give x_real_time = 0.01 * 1000000 / 2 = 5000.
BENCHMARK(BM_CaptureLoop48kStereo10ms);

void BM_CutSearch40s(benchmark::State& state) {
    // 40 s at 16000 samples a second.
    auto samples = noise(640000, 0.3f, 2);
    for (auto _ : state) benchmark::DoNotOptimize(find_cut_point(samples));
}
BENCHMARK(BM_CutSearch40s)->Unit(benchmark::kMicrosecond);

// The recogniser is loaded in the constructor, before any timing, so no iteration pays for it. An
// argument of 70 s makes a rest of 70 * 16000 = 1120000 samples.
struct FinishBench {
    explicit FinishBench(double seconds)
        : rest(noise(static_cast<std::size_t>(seconds * 16000), 0.3f, 3)) {
        platform.recognize_with([](std::span<const float>) { return std::string("some words"); });
        auto loaded = ensure_recognizer(platform.the_app(), *platform.voice().recognizer);
        if (!loaded) std::abort();
    }
    // Needed before each iteration, because finishing uses up the buffered samples; copying leaves
    // rest whole for the next one.
    void prepare() {
        platform.voice().transcribing->store(true);
        auto lock = platform.voice().samples->lock();
        *lock = rest;
    }
    test::DictationPlatform platform;
    std::vector<float> rest;
};

// The whole finishing thread body, settling polls included.
void BM_FinishDictation(benchmark::State& state) {
    FinishBench bench(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        bench.prepare();
        state.ResumeTiming();
        finish_dictation(bench.platform.the_app(), bench.platform.app->state.voice);
    }
}
// Real time, since CPU time would leave out the waits between the settling polls.
BENCHMARK(BM_FinishDictation)->Arg(70)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finishing without the settling polls: blocks, joins, clearing and typing,
// beside a recogniser that costs nothing.
void BM_FinishOverheadWithoutSettling(benchmark::State& state) {
    FinishBench bench(static_cast<double>(state.range(0)));
    App& app = bench.platform.the_app();
    for (auto _ : state) {
        state.PauseTiming();
        bench.prepare();
        state.ResumeTiming();
        // Recognition has to come before the reset, which clears the samples it reads; the text is
        // a separate result and is still there to deliver afterwards.
        auto text = recognize_remaining(app, bench.platform.voice());
        reset_session_buffers(bench.platform.voice());
        benchmark::DoNotOptimize(deliver_text(app, *text));
    }
}
BENCHMARK(BM_FinishOverheadWithoutSettling)
    ->Arg(70)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillmar
