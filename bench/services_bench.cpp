// Speed of the online services' heavy paths: hashing a model file, and the
// model download (streamed, written and hashed as it arrives) from a
// loopback server. QUILLMAR_BENCH_SHA_FILE names a file to hash instead of
// the generated 64 MiB one.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "adapters/curl/curl_http.h"
#include "services/model.h"
#include "support/fake_platform.h"
#include "support/http_server.h"
#include "util/digest.h"
#include "util/json.h"
#include "voice/recognizer.h"

namespace quillmar {
namespace {

// The bytes depend on the index alone, so every run works on the same content: byte 0 is 0, and
// byte 1 is 2654435761 >> 13 = 324027, cut to its low eight bits, 187.
std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

void BM_Sha256File(benchmark::State& state) {
    test::TempDir dir;
    fs::path file;
    // A file named in the environment must exist, since file_size below throws for a missing one.
    // The generated file is written once, before the loop, so making it is not timed.
    if (const char* given = std::getenv("QUILLMAR_BENCH_SHA_FILE")) {
        file = given;
    } else {
        file = dir / "model.bin";
        test::write_text(file, pattern_bytes(64u << 20));
    }
    auto size = fs::file_size(file);
    for (auto _ : state) {
        auto digest = sha256_file(file);
        if (!digest) state.SkipWithError(digest.error().c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);

void BM_ModelDownloadFromLoopback(benchmark::State& state) {
    test::TestPlatform platform;
    test::LoopbackServer server;
    const std::string content = pattern_bytes(128u << 20);
    Sha256 digest;
    digest.update(content);
    Json manifest{{"files", Json::array({{{"name", "encoder.int8.onnx"},
                                           {"sha256", digest.finish_hex()},
                                           {"size", content.size()}}})}};
    server.serve_bytes("/quillmar/models/manifest.json", manifest.dump());
    server.serve_bytes("/quillmar/models/encoder.int8.onnx", content);
    server.start();
    CurlHttpClient curl;
    // The app gets one address, that of latest.json; the manifest and model are served from
    // models/ beside it, so these paths must change together.
    App app(Ports{platform.framework, platform.shortcuts, platform.audio, platform.system, curl, platform.png,
                  platform.recognizers},
            build_app_context({{server.url("/quillmar/latest.json")}, "k", "t"}));
    fs::path managed = default_model_dir(app);
    for (auto _ : state) {
        state.PauseTiming();
        // A model left by the iteration before could spare ensure_model the download, while the
        // byte count below credits the full 128 MiB to each iteration. The deletion stays out of
        // the time.
        fs::remove_all(managed);
        platform.framework.clear_events();
        state.ResumeTiming();
        auto checked = ensure_model(app);
        if (!checked) state.SkipWithError(checked.error().code.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
// Real time, as waiting on the connection costs this thread little CPU time and would otherwise go
// uncounted.
BENCHMARK(BM_ModelDownloadFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmar
