#pragma once
// The audio capture layer: capture devices, their default configuration and
// input streams that hand interleaved 32-bit float packets to a data handler
// on the layer's own capture thread.
//
// Threads: any thread may list devices and build streams. The handlers run
// on the capture thread and must not block. Dropping the stream stops
// capture; no handler runs after the destructor returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillmar {

struct AudioDevice {
    std::string id;    // the layer's own handle of the endpoint
    std::string name;  // friendly name shown to the user
    bool can_capture = true;  // capture data flow and a readable format
};

enum class SampleFormat { f32, i16, i32, u8, other };

struct InputConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    SampleFormat format = SampleFormat::f32;
};

// One packet: `count` interleaved samples of `channels` channels at `rate`.
using AudioDataHandler =
    std::function<void(const float* samples, std::size_t count, std::uint16_t channels,
                       std::uint32_t rate)>;
using AudioErrorHandler = std::function<void(const std::string& text)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual Status start() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Active capture endpoints in enumeration order.
    virtual Result<std::vector<AudioDevice>> list_input_devices() = 0;
    // The system's default capture endpoint; none when there is no device.
    virtual std::optional<AudioDevice> default_input_device() = 0;
    virtual Result<InputConfig> default_input_config(const AudioDevice& device) = 0;
    // The stream delivers 32-bit float samples whatever the device's format.
    virtual Result<std::unique_ptr<CaptureStream>> build_input_stream(
        const AudioDevice& device, const InputConfig& config, AudioDataHandler on_data,
        AudioErrorHandler on_error) = 0;
};

}  // namespace quillmar
