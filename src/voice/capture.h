#pragma once
// Microphone capture for one recording: picks the device, opens a stream on
// the audio port and turns each packet into 16 kHz mono samples appended to
// the sample buffer, with the sound level for the overlay.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ports/audio.h"
#include "shell/app_state.h"

namespace quillmar {

class App;

inline constexpr std::uint32_t target_rate = 16000;
// Two hours at 16 kHz; beyond it packets are dropped.
inline constexpr std::size_t sample_cap = 115'200'000;
inline constexpr std::chrono::milliseconds level_interval{45};
inline constexpr std::chrono::milliseconds capture_poll{50};

using SteadyTime = std::chrono::steady_clock::time_point;

// Mean of each frame of `channels` samples; a trailing partial frame is
// averaged over the samples it has.
std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels);
// Linear interpolation to 16 kHz, positions starting at 0 in every packet.
std::vector<float> resample_to_target(std::vector<float> mono, std::uint32_t rate);
// min(1, (8 * rms)^0.65); none when the result is not finite.
std::optional<float> sound_level(std::span<const float> samples);
// The level as the "level" event's payload: a JSON number, or null.
std::string level_json(std::optional<float> level);

// What the data handler carries from packet to packet of one stream.
// Given a recording, packets are appended only while no later recording has
// started: a stream of an ended recording may still deliver the last words
// until it is dropped, never into the next recording's samples.
struct CaptureStreamState {
    CaptureStreamState(std::shared_ptr<SampleBuffer> buffer, SteadyTime built,
                       std::size_t cap = sample_cap,
                       std::shared_ptr<const RecordingToken> recording = nullptr)
        : samples(std::move(buffer)), recording(std::move(recording)), last_level(built), cap(cap) {}

    std::shared_ptr<SampleBuffer> samples;
    std::shared_ptr<const RecordingToken> recording;
    SteadyTime last_level;
    std::size_t cap;
    bool memory_limit_reported = false;
};

// The data handler: one packet of `count` interleaved samples.
void capture_loop(App& app, CaptureStreamState& state, const float* data, std::size_t count,
                  std::uint16_t channels, std::uint32_t rate, SteadyTime now);
// The stream's error handler.
void on_stream_error(App& app, Flag& recording, RecordingToken& token, const std::string& text);

// The device named in the settings when one can capture, else the default.
std::optional<AudioDevice> choose_input_device(AudioInput& audio, const std::string& name);

// Thread body: records until its recording ends (within one poll).
void start_capture(App& app, std::string device, std::shared_ptr<Flag> recording,
                   std::shared_ptr<RecordingToken> token, std::shared_ptr<SampleBuffer> samples);

}  // namespace quillmar
