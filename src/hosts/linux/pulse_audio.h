#pragma once
// The audio capture layer over PulseAudio (also PipeWire's Pulse server).
// Devices are the server's sources (monitors of sinks left out), named by
// their descriptions; each stream runs its own threaded main loop, which is
// the capture thread the handlers run on. Samples arrive in the source's own
// format and are converted to 32-bit float here.

#include "ports/audio.h"

namespace quillmar {

class PulseAudioInput : public AudioInput {
public:
    // `client_name` is the application name the server shows.
    explicit PulseAudioInput(std::string client_name = "Quillmar");

    Result<std::vector<AudioDevice>> list_input_devices() override;
    std::optional<AudioDevice> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDevice& device) override;
    Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioDevice& device,
                                                              const InputConfig& config,
                                                              AudioDataHandler on_data,
                                                              AudioErrorHandler on_error) override;

private:
    std::string client_name_;
};

}  // namespace quillmar
