/*
 * Runs the microphone side of a recording. start_capture picks a device, opens a stream and then
 * waits on its own thread, while the stream hands packets to capture_loop. Each packet is mixed to
 * mono, resampled, measured for the level display and appended to the shared sample buffer under
 * its lock. The recording flag and token tell both sides when to stop, and failures end the
 * recording through fail_recording.
 */
#include "voice/capture.h"

#include <charconv>
#include <cmath>

#include "shell/app.h"
#include "shell/events.h"
#include "shell/ui_message.h"
#include "voice/recording.h"

namespace quillmar {

std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels) {
    // Zero channels takes this path as well, which keeps the divisions below away from zero.
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    std::size_t n = interleaved.size();
    std::vector<float> mono;
    // Rounds up to count a partial frame: 5 samples in 2 channels make 3 frames, the last averaged
    // over one sample.
    mono.reserve((n + channels - 1) / channels);
    for (std::size_t start = 0; start < n; start += channels) {
        std::size_t end = std::min(n, start + channels);
        float sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += interleaved[i];
        mono.push_back(sum / static_cast<float>(end - start));
    }
    return mono;
}

std::vector<float> resample_to_target(std::vector<float> mono, std::uint32_t rate) {
    if (rate == target_rate) return mono;
    std::size_t m = mono.size();
    double ratio = rate / static_cast<double>(target_rate);
    // At 48000 Hz the ratio is 3, so 480 samples give 160, taken from positions 0, 3, 6 and so on.
    // An empty packet gives length 0, and the loop with its m - 1 is never entered.
    auto length = static_cast<std::size_t>(std::floor(static_cast<double>(m) / ratio));
    std::vector<float> out(length);
    for (std::size_t k = 0; k < length; ++k) {
        double p = static_cast<double>(k) * ratio;
        auto i = static_cast<std::size_t>(std::floor(p));
        std::size_t j = i + 1;
        float f = static_cast<float>(p - static_cast<double>(i));
        // When the rate is below the target, the last positions reach past the end: 4 samples at
        // 8000 Hz give 8, and k = 7 lands on 3.5, where j is pulled back from 4 to 3 and the last
        // sample is repeated.
        if (i > m - 1) i = m - 1;
        if (j > m - 1) j = m - 1;
        out[k] = mono[i] + (mono[j] - mono[i]) * f;
    }
    return out;
}

// An empty packet counts as silence and yields 0. An rms of 0.125 already reaches 1, and louder
// sound stays there.
std::optional<float> sound_level(std::span<const float> samples) {
    float rms = 0;
    if (!samples.empty()) {
        float sum = 0;
        for (float x : samples) sum += x * x;
        rms = std::sqrt(sum / static_cast<float>(samples.size()));
    }
    // A NaN passes through std::min and is caught below.
    float level = std::min(std::pow(8.0f * rms, 0.65f), 1.0f);
    if (!std::isfinite(level)) return std::nullopt;
    return level;
}

std::string level_json(std::optional<float> level) {
    if (!level) return "null";
    char text[32];
    // to_chars ignores the locale, so the decimal separator is a point, as JSON requires.
    auto written = std::to_chars(text, text + sizeof text, *level);
    return std::string(text, written.ptr);
}

void capture_loop(App& app, CaptureStreamState& state, const float* data, std::size_t count,
                  std::uint16_t channels, std::uint32_t rate, SteadyTime now) {
    std::vector<float> samples = resample_to_target(downmix({data, count}, channels), rate);
    // The level is sent before the buffer is looked at, so the display keeps moving even when the
    // packet is then dropped. As last_level starts at the time the stream was built, nothing is
    // sent in the first 45 ms.
    if (now - state.last_level >= level_interval) {
        app.emit(events::level, level_json(sound_level(samples)));
        state.last_level = now;
    }
    bool full;
    {
        auto lock = state.samples->lock();
        // Tested under the same hold of the lock as the append, so no other holder of the lock can
        // change the buffer between the two.
        if (state.recording && !state.recording->newest()) return;
        auto& buffer = *lock;
        // The cap is tested before the append and packets are never split, so the buffer can end
        // up over it by less than one packet.
        full = buffer.size() >= state.cap;
        if (!full) buffer.insert(buffer.end(), samples.begin(), samples.end());
    }
    // Reported once per stream, and only after the sample lock has been released.
    if (full && !state.memory_limit_reported) {
        state.memory_limit_reported = true;
        emit_error(app, {UiMessage("error.memoryLimit")});
    }
}

void on_stream_error(App& app, Flag& recording, RecordingToken& token, const std::string& text) {
    fail_recording(app, recording, token,
                   ui_message_with_param(UiMessage("error.micStopped"), "detail", text));
}

std::optional<AudioDevice> choose_input_device(AudioInput& audio, const std::string& name) {
    if (!name.empty()) {
        // A failed listing, like a name that is not found or cannot capture, falls through to the
        // default device.
        if (auto devices = audio.list_input_devices()) {
            for (const auto& device : *devices)
                if (device.can_capture && device.name == name) return device;
        }
    }
    return audio.default_input_device();
}

void start_capture(App& app, std::string device_name, std::shared_ptr<Flag> recording,
                   std::shared_ptr<RecordingToken> token, std::shared_ptr<SampleBuffer> samples) {
    AudioInput& audio = app.ports.audio;
    auto with_detail = [](const char* code, const std::string& text) {
        return ui_message_with_param(UiMessage(code), "detail", text);
    };
    auto device = choose_input_device(audio, device_name);
    if (!device) {
        fail_recording(app, *recording, *token, UiMessage("error.micNotFound"));
        return;
    }
    auto config = audio.default_input_config(*device);
    if (!config) {
        fail_recording(app, *recording, *token, with_detail("error.micUnavailable", config.error()));
        return;
    }
    // Shared with the data handler, which keeps the state alive for as long as the stream holds
    // that handler. The app is captured by reference and must outlive the stream.
    auto state = std::make_shared<CaptureStreamState>(samples, std::chrono::steady_clock::now(),
                                                      sample_cap, token);
    auto stream = audio.build_input_stream(
        *device, *config,
        [&app, state](const float* data, std::size_t count, std::uint16_t channels,
                      std::uint32_t rate) {
            capture_loop(app, *state, data, count, channels, rate,
                         std::chrono::steady_clock::now());
        },
        [&app, recording, token](const std::string& text) {
            on_stream_error(app, *recording, *token, text);
        });
    if (!stream) {
        fail_recording(app, *recording, *token, with_detail("error.micOpenFailed", stream.error()));
        return;
    }
    // A slow device may open after its recording has ended: never start it.
    if (!recording_goes_on(*recording, *token)) return;
    if (auto started = (*stream)->start(); !started) {
        fail_recording(app, *recording, *token, with_detail("error.recordFailed", started.error()));
        return;
    }
    while (recording_goes_on(*recording, *token)) token->wait_while_live(capture_poll);
    // Lets go of the stream only after the recording has ended; until then its handlers may still
    // run.
    stream->reset();
}

}  // namespace quillmar
