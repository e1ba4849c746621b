// The WASAPI capture layer under Wine. Which sound server the test program
// sees is set up by ctest: QUILLMAR_TEST_AUDIO=pulse runs it inside a
// desktop session whose PulseAudio has the pipe-fed microphone
// "Quill-Test-Mic" (Wine's PulseAudio driver shows it as a capture
// endpoint); QUILLMAR_TEST_AUDIO=none gives Wine no sound server at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "hosts/windows/wasapi_audio.h"
#include "hosts/windows/win_util.h"
#include "voice/capture.h"

namespace quillmar {
namespace {

std::string env_text(const char* name) {
    char value[1024] = {};
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? value : "";
}

std::string audio_session() {
    return env_text("QUILLMAR_TEST_AUDIO");
}

TEST(WasapiSamples, EveryMixFormatBecomesFloat) {
    std::vector<float> out;
    const std::int16_t i16[] = {0, 16384, -32768, 32767};
    wasapi_samples_to_float(SampleFormat::i16, 2, reinterpret_cast<const std::uint8_t*>(i16), 4,
                            out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));

    const std::int32_t i32[] = {0, 0x40000000, INT32_MIN};
    wasapi_samples_to_float(SampleFormat::i32, 4, reinterpret_cast<const std::uint8_t*>(i32), 3,
                            out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, -1.0f}));

    // Packed 24-bit little-endian: 0x400000 is half scale, 0x800000 the most negative.
    const std::uint8_t i24[] = {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff};
    wasapi_samples_to_float(SampleFormat::i32, 3, i24, 3, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -1.0f, -1.0f / 8388608.0f}));

    const std::uint8_t u8[] = {128, 192, 0};
    wasapi_samples_to_float(SampleFormat::u8, 1, u8, 3, out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, -1.0f}));

    const float f32[] = {0.25f, -0.75f};
    wasapi_samples_to_float(SampleFormat::f32, 4, reinterpret_cast<const std::uint8_t*>(f32), 2,
                            out);
    EXPECT_EQ(out, (std::vector<float>{0.25f, -0.75f}));
}

TEST(WasapiDevices, NoSoundServerMeansNoDevicesAndNoDefault) {
    if (audio_session() != "none") GTEST_SKIP() << "run by ctest with QUILLMAR_TEST_AUDIO=none";
    WasapiAudioInput audio;
    auto devices = audio.list_input_devices();
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(audio.default_input_device(), std::nullopt);
    // What the microphone capture then reports as "error.micNotFound".
    EXPECT_EQ(choose_input_device(audio, ""), std::nullopt);
    EXPECT_EQ(choose_input_device(audio, "Quill-Test-Mic"), std::nullopt);

    // A device id that no longer names an endpoint.
    const AudioDevice gone{"{0.0.1.00000000}.{no-such-endpoint}", "Gone", true};
    const std::string gone_text =
        "The requested device is no longer available. For example, it has been unplugged.";
    auto config = audio.default_input_config(gone);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), gone_text);
    int handled = 0;
    auto stream = audio.build_input_stream(
        gone, InputConfig{},
        [&](const float*, std::size_t, std::uint16_t, std::uint32_t) { ++handled; },
        [&](const std::string&) { ++handled; });
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), gone_text);
    EXPECT_EQ(handled, 0);
}

// Writes a 440 Hz tone at half scale (s16le mono 16 kHz) into the
// microphone's pipe until told to stop.
class ToneFeeder {
  public:
    explicit ToneFeeder(const std::string& fifo) {
        std::wstring path = L"Z:" + win::widen(fifo);
        for (auto& c : path)
            if (c == L'/') c = L'\\';
        pipe_ = win::Handle(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(pipe_.valid()) << win::last_error_text();
        thread_ = std::thread([this] {
            std::vector<std::int16_t> block(320);  // 20 ms
            std::size_t at = 0;
            while (!stop_) {
                for (auto& sample : block)
                    sample = static_cast<std::int16_t>(
                        16384 *
                        std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(at++) / 16000));
                DWORD written = 0;
                if (!WriteFile(pipe_.get(), block.data(), static_cast<DWORD>(block.size() * 2),
                               &written, nullptr))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~ToneFeeder() {
        stop_ = true;
        thread_.join();
    }

  private:
    win::Handle pipe_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Captured {
    float peak = 0;
    std::size_t samples = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    int errors = 0;
    bool samples_after_drop = false;
};

// Builds and starts a stream, feeds the tone until it shows, drops the stream.
Captured capture_tone(AudioInput& audio, const AudioDevice& device, const InputConfig& config) {
    Captured out;
    std::mutex mutex;
    std::atomic<int> errors{0};
    {
        auto stream = audio.build_input_stream(
            device, config,
            [&](const float* samples, std::size_t count, std::uint16_t channels,
                std::uint32_t rate) {
                std::lock_guard lock(mutex);
                for (std::size_t i = 0; i < count; ++i)
                    out.peak = std::max(out.peak, std::fabs(samples[i]));
                out.samples += count;
                out.channels = channels;
                out.rate = rate;
            },
            [&](const std::string&) { ++errors; });
        EXPECT_TRUE(stream) << stream.error();
        if (!stream) return out;
        ToneFeeder tone(env_text("QUILLMAR_TEST_MIC"));
        EXPECT_TRUE((*stream)->start());
        EXPECT_FALSE((*stream)->start());  // once only
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            if (out.peak > 0.4f || std::chrono::steady_clock::now() > deadline) break;
        }
    }  // dropping the stream ends capture
    std::size_t at_drop = out.samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.samples_after_drop = out.samples != at_drop;
    out.errors = errors.load();
    return out;
}

TEST(WasapiDevices, PulseMicrophoneIsListedOpenedAndCaptured) {
    if (audio_session() != "pulse") GTEST_SKIP() << "run by ctest with QUILLMAR_TEST_AUDIO=pulse";
    WasapiAudioInput audio;
    auto devices = audio.list_input_devices();
    ASSERT_TRUE(devices) << devices.error();
    auto mic = std::find_if(devices->begin(), devices->end(), [](const AudioDevice& device) {
        return device.name == "Quill-Test-Mic";
    });
    ASSERT_NE(mic, devices->end()) << devices->size() << " devices";
    EXPECT_TRUE(mic->can_capture);
    EXPECT_FALSE(mic->id.empty());
    // Wine lists the server's sink monitors as capture endpoints too, and
    // adds its own "PulseAudio" endpoint, the default one, which follows the
    // server's default source.
    auto fallback = audio.default_input_device();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->name, "PulseAudio");
    EXPECT_NE(std::find_if(devices->begin(), devices->end(),
                           [&](const AudioDevice& device) { return device.id == fallback->id; }),
              devices->end());
    EXPECT_EQ(choose_input_device(audio, "Quill-Test-Mic")->id, mic->id);
    EXPECT_EQ(choose_input_device(audio, "no such microphone")->id, fallback->id);

    auto config = audio.default_input_config(*mic);
    ASSERT_TRUE(config) << config.error();
    EXPECT_GE(config->channels, 1);
    EXPECT_GT(config->sample_rate, 0u);
    EXPECT_NE(config->format, SampleFormat::other);

    // The mix format as it is, another rate and channel count that the audio
    // engine converts to, and the default endpoint, which records the same
    // microphone.
    auto fallback_config = audio.default_input_config(*fallback);
    ASSERT_TRUE(fallback_config) << fallback_config.error();
    struct Case {
        const AudioDevice* device;
        InputConfig wanted;
    };
    for (Case c : {Case{&*mic, *config}, Case{&*mic, InputConfig{2, 48000, SampleFormat::f32}},
                   Case{&*fallback, *fallback_config}}) {
        const InputConfig& wanted = c.wanted;
        SCOPED_TRACE(c.device->name + ", " + std::to_string(wanted.channels) + " channels at " +
                     std::to_string(wanted.sample_rate));
        Captured got = capture_tone(audio, *c.device, wanted);
        EXPECT_GT(got.peak, 0.4f);
        EXPECT_LT(got.peak, 0.6f);
        EXPECT_EQ(got.channels, wanted.channels);
        EXPECT_EQ(got.rate, wanted.sample_rate);
        EXPECT_EQ(got.errors, 0);
        EXPECT_FALSE(got.samples_after_drop);
    }

    auto unsupported = audio.build_input_stream(
        *mic, InputConfig{0, 16000, SampleFormat::f32},
        [](const float*, std::size_t, std::uint16_t, std::uint32_t) {}, [](const std::string&) {});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(),
              "The requested stream configuration is not supported by the device.");
}

}  // namespace
}  // namespace quillmar
