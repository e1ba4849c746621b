/*
 * Checks the path that microphone audio takes, from a raw packet to stored 16 kHz mono samples,
 * and the ways a recording can end when capture fails. The first tests call the pure steps
 * directly: mixing channels, resampling and measuring loudness. The next ones push packets through
 * capture_loop with a hand-made stream state and a time passed in as an argument, so nothing there
 * sleeps or depends on the machine's speed. The last ones call start_recording against a fake
 * audio backend; as the stream opens and closes in the background, they poll for its effects
 * before asserting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app.h"
#include "support/dictation.h"
#include "voice/capture.h"
#include "voice/recording.h"

namespace quillmar {
namespace {

using std::chrono::milliseconds;

// A frame is one sample per channel, and a last frame that is cut short is averaged over the
// samples it does have. With two channels, 0.2 and 0.4 give 0.3, and the lone 0.9 stays 0.9 rather
// than being halved to 0.45.
TEST(Capture, DownmixAveragesFramesAndTheTrailingPartialFrame) {
    struct Case {
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    } cases[] = {
        {{0.2f, 0.4f, 0.9f}, 2, {0.3f, 0.9f}},
        {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 5, 7}},
        {{0.5f, -0.5f}, 1, {0.5f, -0.5f}},
        {{}, 2, {}},
    };
    for (const auto& c : cases) {
        auto mono = downmix(c.in, c.channels);
        ASSERT_EQ(mono.size(), c.out.size());
        for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.out[i]) << i;
    }
}

TEST(Capture, ResamplerPicksEveryThirdSampleAt48kAndNeverReadsPastThePacket) {
    std::vector<float> ramp(480);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 480.0f;
    auto out = resample_to_target(ramp, 48000);
    ASSERT_EQ(out.size(), 160u);
    // 48000 / 16000 is exactly 3, so output k falls on input 3k and needs no interpolation, which
    // is why exact equality holds. The last one, k = 159, reads index 477 of 480.
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], ramp[3 * k]) << k;

    // 44.1 kHz: 441 samples give floor(441 / 2.75625) = 160 outputs; the
    // last one interpolates between 438 and 439.
    std::vector<float> up(441);
    // Each sample's value is its own index, so an interpolated output equals the source position
    // it was taken from: output 1 must read 2.75625 and output 159 must read 438.24375.
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<float>(i);
    auto resampled = resample_to_target(up, 44100);
    ASSERT_EQ(resampled.size(), 160u);
    EXPECT_FLOAT_EQ(resampled[1], 2.75625f);
    EXPECT_FLOAT_EQ(resampled[159], static_cast<float>(159 * 2.75625));

    // 8 kHz doubles the count; the last output clamps j to the last index.
    auto doubled = resample_to_target({0.0f, 1.0f}, 8000);
    // The step is 8000 / 16000 = 0.5, giving positions 0, 0.5, 1 and 1.5. The last would need a
    // sample at index 2, so the final input value is repeated instead.
    ASSERT_EQ(doubled.size(), 4u);
    EXPECT_EQ(doubled, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));

    EXPECT_EQ(resample_to_target({0.1f, 0.2f}, 16000), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_TRUE(resample_to_target({}, 48000).empty());
}

// A constant 0.1 lands on the curve at 0.8^0.65, about 0.865, while 0.5 already reaches the
// ceiling of 1. Empty input counts as silence. One NaN sample makes the whole level nullopt, which
// is written as null because JSON has no form for NaN.
TEST(Capture, LevelFollowsTheCurveAndIsNullWhenNotFinite) {
    std::vector<float> quiet(160, 0.0f);
    std::vector<float> tenth(160, 0.1f);
    std::vector<float> loud(160, 0.5f);
    std::vector<float> broken = {0.1f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(sound_level(quiet), 0.0f);
    EXPECT_EQ(sound_level({}), 0.0f);
    EXPECT_NEAR(*sound_level(tenth), std::pow(0.8, 0.65), 1e-5);
    EXPECT_EQ(sound_level(loud), 1.0f);
    EXPECT_EQ(sound_level(broken), std::nullopt);
    EXPECT_EQ(level_json(std::nullopt), "null");
    EXPECT_EQ(level_json(1.0f), "1");
    EXPECT_EQ(level_json(0.25f), "0.25");
}

TEST(Capture, LevelIsSentAtMostEvery45Milliseconds) {
    test::TestPlatform platform;
    auto buffer = std::make_shared<SampleBuffer>();
    auto built = std::chrono::steady_clock::now();
    CaptureStreamState state(buffer, built);
    std::vector<float> packet(160, 0.0f);
    // Offsets from the stream's start and whether each packet sends a level.
    struct Step {
        int at_ms;
        // The interval runs from the last level sent, or from the stream's start before there is
        // one. So 45 sends, 89 is only 44 ms later and stays quiet, 90 sends, and the long gap up
        // to 200 yields a single level, not one for each interval missed.
        bool sends;
    } steps[] = {{10, false}, {44, false}, {45, true}, {75, false},
                 {89, false}, {90, true},  {200, true}};
    std::size_t expected = 0;
    for (const auto& step : steps) {
        capture_loop(platform.the_app(), state, packet.data(), packet.size(), 1, 16000,
                     built + milliseconds(step.at_ms));
        if (step.sends) ++expected;
        EXPECT_EQ(platform.framework.events_named("level").size(), expected) << step.at_ms;
    }
    EXPECT_EQ(platform.framework.events_named("level").front(), "0");
    // Holding back a level must not hold back audio: all seven packets are stored, including the
    // four that sent nothing.
    EXPECT_EQ(buffer->lock()->size(), 160u * 7);
}

TEST(Capture, AFullBufferDropsAudioAndReportsTheLimitOncePerStream) {
    // At 16 kHz this is two hours of audio: 16000 * 7200 seconds.
    EXPECT_EQ(sample_cap, 115200000u);
    test::TestPlatform platform;
    auto buffer = std::make_shared<SampleBuffer>();
    auto now = std::chrono::steady_clock::now();
    // The cap is tested before a packet is appended, not after. With 300, the first two packets
    // find 0 and 160 samples and are taken whole, and the other three find 320 and are dropped,
    // with one error between them.
    CaptureStreamState state(buffer, now, 300);
    std::vector<float> packet(480, 0.1f);  // 160 samples at 16 kHz
    for (int i = 0; i < 5; ++i)
        capture_loop(platform.the_app(), state, packet.data(), packet.size(), 1, 48000, now);
    EXPECT_EQ(buffer->lock()->size(), 320u);  // the packet that crossed the cap was still taken
    EXPECT_EQ(platform.framework.events_named("error"),
              std::vector<std::string>{"[{\"code\":\"error.memoryLimit\",\"params\":{}}]"});

    // Whether the limit was reported is remembered by the stream state, not by the buffer. A new
    // state over the same full buffer therefore reports it again, so the user of a later stream is
    // told too.
    CaptureStreamState next_stream(buffer, now, 300);
    capture_loop(platform.the_app(), next_stream, packet.data(), packet.size(), 1, 48000, now);
    EXPECT_EQ(platform.framework.events_named("error").size(), 2u);
}

TEST(Capture, AnEndedRecordingsStreamAppendsUntilTheNextRecordingStarts) {
    test::TestPlatform platform;
    VoiceState voice;
    auto recording = RecordingToken::next(voice.newest_recording);
    auto now = std::chrono::steady_clock::now();
    CaptureStreamState state(voice.samples, now, sample_cap, recording);
    std::vector<float> packet(160, 0.1f);
    auto deliver = [&] { capture_loop(platform.the_app(), state, packet.data(), packet.size(), 1, 16000, now); };
    deliver();
    recording->end();
    deliver();  // the last words, heard before the stream is dropped
    EXPECT_EQ(voice.samples->lock()->size(), 320u);
    // Taking the next token is what shuts the old stream out, not the end() above. From here its
    // late packets are discarded, so they can't mix into the samples of the new recording.
    auto next = RecordingToken::next(voice.newest_recording);
    deliver();
    EXPECT_EQ(voice.samples->lock()->size(), 320u);
    EXPECT_EQ(next->number(), recording->number() + 1);
}

TEST(Capture, DeviceByExactNameAmongCapturingDevicesElseTheDefault) {
    test::FakeAudio audio;
    // Two devices share a name and differ in the last field, which tells whether a device can
    // capture. "Headset" must therefore skip id 1 and give id 2.
    audio.devices = {{"1", "Headset", false}, {"2", "Headset", true}, {"3", "USB Mic", true}};
    struct Case {
        const char* setting;
        std::optional<std::string> list_error;
        const char* chosen;
    } cases[] = {
        {"", std::nullopt, "default"},
        {"Headset", std::nullopt, "2"},
        {"USB Mic", std::nullopt, "3"},
        {"usb mic", std::nullopt, "default"},
        {"Nothing Like It", std::nullopt, "default"},
        {"USB Mic", "enumeration failed", "default"},
    };
    for (const auto& c : cases) {
        audio.list_error = c.list_error;
        auto device = choose_input_device(audio, c.setting);
        ASSERT_TRUE(device) << c.setting;
        EXPECT_EQ(device->id, c.chosen) << c.setting;
    }
    // Without a default device, an unmatched name leaves nothing to fall back on, but an exact
    // match still succeeds because it doesn't need the default.
    audio.default_device.reset();
    audio.list_error.reset();
    EXPECT_EQ(choose_input_device(audio, "Nothing Like It"), std::nullopt);
    EXPECT_EQ(choose_input_device(audio, "USB Mic")->id, "3");
}

TEST(Capture, EachFailureOfTheStreamEndsTheRecordingWithItsCode) {
    struct Case {
        const char* name;
        std::function<void(test::FakeAudio&)> arrange;
        const char* code;
        const char* error_json;
    } cases[] = {
        {"no default device", [](test::FakeAudio& a) { a.default_device.reset(); },
         "error.micNotFound", "[{\"code\":\"error.micNotFound\",\"params\":{}}]"},
        {"no configuration",
         [](test::FakeAudio& a) {
             a.config_error =
                 "The requested device is no longer available. For example, it has been unplugged.";
         },
         "error.micUnavailable",
         "[{\"code\":\"error.micUnavailable\",\"params\":{\"detail\":\"The requested device is no "
         "longer available. For example, it has been unplugged.\"}}]"},
        {"stream refused",
         [](test::FakeAudio& a) { a.build_error = "A backend-specific error has occurred: busy"; },
         "error.micOpenFailed",
         "[{\"code\":\"error.micOpenFailed\",\"params\":{\"detail\":\"A backend-specific error has "
         "occurred: busy\"}}]"},
        {"start refused", [](test::FakeAudio& a) { a.start_error = "cannot start"; },
         "error.recordFailed",
         "[{\"code\":\"error.recordFailed\",\"params\":{\"detail\":\"cannot start\"}}]"},
    };
    for (const auto& c : cases) {
        // A fresh platform for each case keeps events and log lines of one failure from being
        // counted in the next.
        test::DictationPlatform platform;
        c.arrange(platform.audio);
        start_recording(platform.the_app());
        // fail_recording sends "error" first, then "recording" false.
        ASSERT_TRUE(test::wait_until([&] {
            // Two events are expected even though capture never ran, because the recording is
            // announced as started before the microphone is opened.
            return platform.framework.events_named("recording").size() == 2;
        })) << c.name;
        EXPECT_EQ(platform.framework.events_named("error"), std::vector<std::string>{c.error_json})
            << c.name;
        EXPECT_EQ(platform.framework.events_named("recording"),
                  (std::vector<std::string>{"true", "false"}))
            << c.name;
        EXPECT_FALSE(platform.voice().recording->load());
        EXPECT_NE(platform.log_text().find(std::string("recording aborted: ") + c.code),
                  std::string::npos)
            << c.name;
    }
}

TEST(Capture, AStreamErrorEndsTheRecordingAndTheStreamIsDropped) {
    test::DictationPlatform platform;
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    EXPECT_TRUE(platform.audio.feed(test::tone(0.01, 0.2f, 48000, 2), 2, 48000));
    EXPECT_TRUE(platform.audio.fail_stream("device unplugged"));
    // Checked without waiting: the recording is already over when the error callback returns. The
    // stream itself is dropped a little later, hence the wait that follows.
    EXPECT_FALSE(platform.voice().recording->load());
    ASSERT_TRUE(test::wait_until([&] { return !platform.audio.stream_alive(); }));
    EXPECT_EQ(
        platform.framework.events_named("error"),
        std::vector<std::string>{
            "[{\"code\":\"error.micStopped\",\"params\":{\"detail\":\"device unplugged\"}}]"});
    auto lock = platform.voice().samples->lock();
    // Audio heard before the error is kept. The packet was 0.01 s at 48 kHz, so 480 stereo frames
    // become 480 mono samples and then 160 at 16 kHz.
    EXPECT_EQ(lock->size(), 160u);
}

}  // namespace
}  // namespace quillmar
