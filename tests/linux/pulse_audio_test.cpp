// PulseAudio capture against the session's server: the pipe-fed source
// "quill_mic" delivers exactly the samples written into its FIFO.
#include "pulse_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "session.h"

namespace quillmar {
namespace {

using test::feed_microphone;
using test::run_command;
using test::wait_until;

// The rate is fixed at 16000 samples a second and amplitude is a share of full scale, so values up
// to 1 stay within 16 bits. With 200 Hz and 0.2 a period is 80 samples, and sample 20, a quarter
// period in, is 0.2 * 32767 = 6553.4, rounded to 6553.
std::vector<std::int16_t> sine(std::size_t count, double hz, double amplitude) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000)));
    return out;
}

// Collects what a stream hands over, for the test thread to examine while the stream may still be
// running; the mutex guards every field. Both handlers keep a pointer to this object, so it must
// outlive the stream: the tests declare it first, so that it is destroyed last.
struct Captured {
    std::mutex mutex;
    std::vector<float> samples;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    int packets = 0;
    std::vector<std::string> errors;

    AudioDataHandler data_handler() {
        return [this](const float* data, std::size_t count, std::uint16_t ch, std::uint32_t r) {
            std::lock_guard lock(mutex);
            // Packets are appended whole and in order of arrival, so their sizes don't matter to a
            // test that compares the joined samples.
            samples.insert(samples.end(), data, data + count);
            channels = ch;
            rate = r;
            ++packets;
        };
    }
    AudioErrorHandler error_handler() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
    }
    // Takes the mutex itself, which is not recursive: a caller that already holds it would
    // deadlock.
    std::size_t size() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

TEST(PulseAudioInput, ListsSourcesByDescriptionWithoutMonitors) {
    PulseAudioInput audio;
    auto devices = audio.list_input_devices();
    ASSERT_TRUE(devices) << devices.error();
    // Exactly one entry: the server also has quill_sink.monitor, which the next test selects by
    // name, and it must not be listed.
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, "quill_mic");
    EXPECT_EQ((*devices)[0].name, "Quill-Test-Mic");
    EXPECT_TRUE((*devices)[0].can_capture);
}

TEST(PulseAudioInput, DefaultSourceAndItsOwnFormat) {
    PulseAudioInput audio;
    auto device = audio.default_input_device();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->id, "quill_mic");
    auto config = audio.default_input_config(*device);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->channels, 1);
    EXPECT_EQ(config->sample_rate, 16000u);
    EXPECT_EQ(config->format, SampleFormat::i16);

    // The default changes while the same object is in use, so the second answer must come from the
    // server and not from a value kept since the first call.
    ASSERT_EQ(run_command({"pactl", "set-default-source", "quill_sink.monitor"}), 0);
    device = audio.default_input_device();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->id, "quill_sink.monitor");
}

// The stream opened in the source's format and the one opened as float (the
// server converts) both hand over the fed signal as floats, sample for sample.
TEST(PulseAudioInput, CapturesTheFedSignalAsFloat) {
    // Each pass has its own input, stream and Captured, so the counts start again from zero.
    for (SampleFormat format : {SampleFormat::i16, SampleFormat::f32}) {
        PulseAudioInput audio;
        auto device = audio.default_input_device();
        ASSERT_TRUE(device.has_value());
        Captured captured;
        auto stream = audio.build_input_stream(*device, InputConfig{1, 16000, format},
                                               captured.data_handler(), captured.error_handler());
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE((*stream)->start());

        // 8000 samples are half a second of sound. The stream is started before they are fed, so
        // that the beginning is not missed.
        auto signal = sine(8000, 440, 0.5);
        feed_microphone(signal);
        ASSERT_TRUE(wait_until([&] { return captured.size() >= signal.size(); }))
            << "got " << captured.size();
        // Held while the samples are compared, because the stream is still live and an append
        // could move the vector's storage. Declared after the stream, the lock is released before
        // the stream is destroyed.
        std::lock_guard lock(captured.mutex);
        EXPECT_EQ(captured.channels, 1);
        EXPECT_EQ(captured.rate, 16000u);
        // Half a second of sound has to arrive in several pieces, not be held back as one.
        EXPECT_GT(captured.packets, 1);
        // Index i of the capture is compared with index i of the signal, so one extra or lost
        // sample at the start would fail. A 16-bit value becomes a float by division by 32768, for
        // example 16384 gives 0.5; the tolerance of 1e-6 is far below one 16-bit step, about 3e-5.
        for (std::size_t i = 0; i < signal.size(); ++i)
            ASSERT_NEAR(captured.samples[i], signal[i] / 32768.0, 1e-6) << "sample " << i;
        EXPECT_TRUE(captured.errors.empty());
    }
}

TEST(PulseAudioInput, NoPacketsAfterTheStreamIsDropped) {
    PulseAudioInput audio;
    Captured captured;
    {
        // The device is made by hand with an empty name: its id has to be enough to open it.
        auto stream = audio.build_input_stream(AudioDevice{"quill_mic", "", true},
                                               InputConfig{1, 16000, SampleFormat::i16},
                                               captured.data_handler(), captured.error_handler());
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE((*stream)->start());
        feed_microphone(sine(1600, 200, 0.2));
        ASSERT_TRUE(wait_until([&] { return captured.size() >= 1600; }));
    }
    // The stream ended with the block above but Captured lives on, so a packet delivered late
    // would still be counted here.
    std::size_t before = captured.size();
    std::thread writer([] { feed_microphone(sine(1600, 200, 0.2)); });
    writer.join();
    // Twice the 100 ms of sound just fed (1600 samples), so a capture still running would have had
    // time to deliver it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(captured.size(), before);
}

TEST(PulseAudioInput, UnpluggedSourceReportsAStreamError) {
    PulseAudioInput audio;
    Captured captured;
    auto stream = audio.build_input_stream(AudioDevice{"quill_mic", "", true},
                                           InputConfig{1, 16000, SampleFormat::i16},
                                           captured.data_handler(), captured.error_handler());
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    // Removes the source from the server under a running stream, as unplugging a microphone would.
    ASSERT_EQ(run_command({"pactl", "unload-module", "module-pipe-source"}), 0);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(captured.mutex);
        return !captured.errors.empty();
    }));
    std::lock_guard lock(captured.mutex);
    // The loss must be reported once, not again for each later event of the dead stream.
    EXPECT_EQ(captured.errors.size(), 1u);
    EXPECT_NE(captured.errors[0].find("no longer available"), std::string::npos)
        << captured.errors[0];
}

TEST(PulseAudioInput, MissingDeviceFailsToBuild) {
    PulseAudioInput audio;
    Captured captured;
    auto stream = audio.build_input_stream(AudioDevice{"no_such_source", "", true},
                                           InputConfig{1, 16000, SampleFormat::f32},
                                           captured.data_handler(), captured.error_handler());
    // A missing source is reported when the stream is built, before anyone calls start.
    ASSERT_FALSE(stream);
    EXPECT_NE(stream.error().find("no longer available"), std::string::npos) << stream.error();
    EXPECT_FALSE(audio.default_input_config(AudioDevice{"no_such_source", "", true}));
}

TEST(PulseAudioInput, NoServerIsAnError) {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    PulseAudioInput audio;
    auto devices = audio.list_input_devices();
    // Unset before the assertions, because a failing ASSERT leaves the test at once and the
    // variable would stay set for the rest of the process.
    unsetenv("PULSE_SERVER");
    ASSERT_FALSE(devices);
    EXPECT_NE(devices.error().find("A backend-specific error has occurred: "), std::string::npos);
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    // This call answers an optional, which has no room for an error text, so an unreachable server
    // looks the same as having no default device.
    EXPECT_FALSE(audio.default_input_device().has_value());
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace quillmar
