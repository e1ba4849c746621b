#pragma once
// A test platform set up for dictation: log file, session and history paths,
// an overlay window on one monitor, a recogniser whose text the test picks,
// and waits on observable conditions instead of sleeps.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace quillmar::test {

// `seconds` of 16 kHz mono samples of constant magnitude (alternating sign).
std::vector<float> tone(double seconds, float amplitude, unsigned rate = 16000,
                        unsigned channels = 1);

struct DictationPlatform : TestPlatform {
    DictationPlatform();
    ~DictationPlatform();

    void write_settings(const std::string& json);
    // The recogniser answers `script(samples)` as the result's text.
    void recognize_with(std::function<std::string(std::span<const float>)> script);
    VoiceState& voice() { return *app->state.voice; }
    // Names (and payloads) of the events other than "level" and "partial".
    std::vector<std::string> main_events() const;
    bool has_event(const std::string& name, const std::string& payload) const;

    std::filesystem::path session_file;
    std::filesystem::path history_file;
};

}  // namespace quillmar::test
