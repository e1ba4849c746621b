/*
 * Supplies dictation tests with generated audio and a platform that needs no microphone or real
 * speech model. The constructor redirects the session and history files, then sets up a monitor, a
 * hidden overlay, placeholder model files and a scripted recognizer. Tests can replace the script,
 * write settings and query the recorded events.
 */
#include "support/dictation.h"

#include <thread>

#include "shell/app.h"
#include "stores/session_files.h"
#include "voice/dictation_threads.h"
#include "voice/recognizer.h"
#include "voice/recording.h"
#include "voice/session.h"

namespace quillmar::test {

std::vector<float> tone(double seconds, float amplitude, unsigned rate, unsigned channels) {
    // Adding one half rounds to the nearest frame; plain truncation could lose one when the
    // product lands just below a whole number.
    auto frames = static_cast<std::size_t>(seconds * rate + 0.5);
    std::vector<float> out;
    out.reserve(frames * channels);
    // The sign flips with every frame and is the same for all channels of that frame, in
    // interleaved order.
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) out.push_back(i % 2 ? -amplitude : amplitude);
    return out;
}

DictationPlatform::DictationPlatform() {
    use_log_file();
    reset_session_write_failure_for_tests();
    session_file = dir / "data" / "session-in-progress.txt";
    history_file = dir / "data" / "dictation-history.jsonl";
    app->paths.session_file.set(session_file);
    app->paths.history_file.set(history_file);
    framework.set_monitors({Monitor{0, 0, 1920, 1080, 1.0}}, Monitor{0, 0, 1920, 1080, 1.0});
    WindowSpec overlay;
    overlay.label = "overlay";
    overlay.visible = false;
    (void)framework.create_window(overlay);
    auto model = default_model_dir(*app);
    std::filesystem::create_directories(model);
    for (const char* name : model_file_names) write_text(model / name, "x");
    recognize_with([](std::span<const float>) { return std::string("text"); });
}

DictationPlatform::~DictationPlatform() {
    // The dictation threads hold the app: they must be gone before it is.
    app->state.voice->recording->store(false);
    // If a thread is still running after the wait, the process ends here rather than let it use a
    // destroyed app.
    if (!wait_for_dictation_threads(std::chrono::seconds(30))) std::abort();
}

void DictationPlatform::write_settings(const std::string& json) {
    auto folder = dir / "roaming" / app->context.identifier;
    std::filesystem::create_directories(folder);
    write_text(folder / "settings.json", json);
}

void DictationPlatform::recognize_with(std::function<std::string(std::span<const float>)> script) {
    // The script is captured by value because the parameter is gone once this method returns.
    recognizers.script = [script](std::span<const float> samples) -> std::optional<std::string> {
        return recognizer_result_json(script(samples));
    };
}

std::vector<std::string> DictationPlatform::main_events() const {
    std::vector<std::string> out;
    for (const auto& e : framework.events())
        if (e.name != "level" && e.name != "partial") out.push_back(e.name + " " + e.payload);
    return out;
}

bool DictationPlatform::has_event(const std::string& name, const std::string& payload) const {
    for (const auto& e : framework.events())
        if (e.name == name && e.payload == payload) return true;
    return false;
}

}  // namespace quillmar::test
