#pragma once
// The audio capture layer on WASAPI in shared mode. Devices are the active
// capture endpoints, named by their friendly names; a device's id is its
// endpoint id. Each stream has its own capture thread, which owns every COM
// object of the stream, waits on the audio client's event and converts the
// packets from the shared-mode mix format to 32-bit float.

#include "ports/audio.h"

namespace quillmar {

class WasapiAudioInput : public AudioInput {
  public:
    Result<std::vector<AudioDevice>> list_input_devices() override;
    std::optional<AudioDevice> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDevice& device) override;
    Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioDevice& device,
                                                              const InputConfig& config,
                                                              AudioDataHandler on_data,
                                                              AudioErrorHandler on_error) override;
};

// Interleaved samples of one of the mix formats WASAPI hands out, as 32-bit
// float; `format` says how a sample is stored (i32 also covers 24 valid bits
// in a 32-bit container), `bytes_per_sample` its container size.
void wasapi_samples_to_float(SampleFormat format, unsigned bytes_per_sample,
                             const std::uint8_t* data, std::size_t samples,
                             std::vector<float>& out);

}  // namespace quillmar
