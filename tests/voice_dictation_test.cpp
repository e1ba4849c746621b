#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "support/dictation.h"
#include "voice/capture.h"
#include "voice/dictation_threads.h"
#include "voice/recording.h"

namespace quillmar {
namespace {

// The words of a stretch of audio, told by its loudness: 0.5 is "hello
// world", 0.25 is "again", silence is nothing.
std::string words_by_loudness(std::span<const float> samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    if (peak > 0.4f) return "hello world";
    if (peak > 0.2f) return "again";
    return "";
}

// Feeds 48 kHz stereo audio in packets of 10 ms, as a microphone would.
void speak(test::FakeAudio& audio, const std::vector<float>& samples, std::size_t packet = 960) {
    for (std::size_t at = 0; at < samples.size(); at += packet) {
        std::vector<float> part(samples.begin() + at,
                                samples.begin() + std::min(samples.size(), at + packet));
        ASSERT_TRUE(audio.feed(part, 2, 48000));
    }
}

TEST(Dictation, FromShortcutToTypedText) {
    test::DictationPlatform platform;
    platform.recognize_with(words_by_loudness);
    platform.shortcuts.set_handler(
        [&](const Shortcut& s, ShortcutState state) { on_shortcut(platform.the_app(), s, state); });
    const Shortcut shortcut{modifier_control | modifier_shift, "KeyD"};

    platform.shortcuts.press(shortcut, ShortcutState::pressed);
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    // Levels go out at most every 45 ms from the stream's start: let that pass
    // so the fast fake capture sends at least one on any machine.
    std::this_thread::sleep_for(level_interval + std::chrono::milliseconds(5));

    // One second of speech gives a partial result.
    speak(platform.audio, test::tone(1.0, 0.5f, 48000, 2));
    ASSERT_TRUE(
        test::wait_until([&] { return !platform.framework.events_named("partial").empty(); }));
    EXPECT_EQ(platform.framework.events_named("partial").front(), "\"hello world\"");

    // Eight more seconds and a pause: the worker cuts a chunk and recognises it.
    speak(platform.audio, test::tone(8.0, 0.5f, 48000, 2));
    auto pause = test::tone(0.8, 0.0f, 48000, 2);
    speak(platform.audio, pause, pause.size());  // at once, so the cut point is known
    ASSERT_TRUE(test::wait_until([&] { return platform.has_event("progress", "1"); }));
    EXPECT_EQ(test::read_text(platform.session_file), "hello world ");
    EXPECT_EQ(platform.recognizers.decoded_lengths().size(),
              platform.framework.events_named("partial").size() + 1);
    EXPECT_FALSE(platform.framework.events_named("level").empty());

    // A last word, then the second press stops and the rest is recognised.
    speak(platform.audio, test::tone(1.0, 0.25f, 48000, 2));
    platform.shortcuts.press(shortcut, ShortcutState::pressed);
    platform.shortcuts.press(shortcut, ShortcutState::released);
    ASSERT_TRUE(
        test::wait_until([&] { return !platform.framework.events_named("typed").empty(); }));
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));

    EXPECT_EQ(platform.main_events(),
              (std::vector<std::string>{"recording true", "progress 1", "recording false",
                                        "transcribing true", "transcribing false",
                                        "typed \"hello world again\""}));
    // The rest: 5 600 samples of the pause and one second of speech.
    EXPECT_EQ(platform.recognizers.decoded_lengths().back(), 5600u + 16000u);

    std::string typed;
    for (const auto& input : platform.system.sent_inputs())
        if (!input.key_up) typed += static_cast<char>(input.code);
    EXPECT_EQ(typed, "hello world again");
    EXPECT_EQ(platform.system.sent_inputs().size(), 34u);

    EXPECT_FALSE(std::filesystem::exists(platform.session_file));
    std::string history = test::read_text(platform.history_file);
    EXPECT_EQ(history.substr(0, 39), "{\"n\":17,\"text\":\"hello world again\",\"ts\"") << history;
    EXPECT_FALSE(platform.audio.stream_alive());
    EXPECT_FALSE(platform.voice().recording->load());
    EXPECT_FALSE(platform.voice().transcribing->load());
    EXPECT_EQ(platform.framework.window_calls().back(), "hide overlay");

    std::string log = platform.log_text();
    auto started = log.find("recording started (click mode)");
    auto transcribed = log.find("transcribed in ");
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(transcribed, std::string::npos);
    EXPECT_LT(started, transcribed);
    EXPECT_NE(log.find(" (17 characters)"), std::string::npos);

    // The duration goes to the usage report.
    platform.app->tasks.wait_idle();
    auto posts = platform.http.posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts.back().second.find("\"dictation_completed\""), std::string::npos)
        << posts.back().second;
    EXPECT_NE(posts.back().second.find("\"duration_ms\":"), std::string::npos)
        << posts.back().second;
}

// Holds the threads that reach it until the test opens it.
class Gate {
public:
    // Blocks until opened; the first arrival is counted.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_for_arrival() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// The threads of recordings that have ended are gone: only a capture
// starter and a session worker run for the one going on.
bool only_the_current_recordings_threads_run() {
    return test::wait_until([] { return running_dictation_threads() == 2; });
}

TEST(Dictation, AStopAndAStartWithinOneTickLeaveOneSessionWorker) {
    test::DictationPlatform platform;
    Gate partial;
    std::atomic<bool> first{true};
    platform.recognize_with([&](std::span<const float> samples) {
        if (first.exchange(false)) partial.pass();  // the first partial decode waits
        return words_by_loudness(samples);
    });
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    speak(platform.audio, test::tone(1.0, 0.5f, 48000, 2));
    // The worker is in the middle of a pass when the recording stops.
    ASSERT_TRUE(partial.wait_for_arrival());
    stop_recording(platform.the_app());
    partial.open();
    ASSERT_TRUE(test::wait_until([&] { return platform.has_event("transcribing", "false"); }));
    // The next recording starts at once, well within the worker's tick.
    start_recording(platform.the_app());
    EXPECT_TRUE(only_the_current_recordings_threads_run()) << running_dictation_threads();
    EXPECT_TRUE(platform.has_event("typed", "\"hello world\""));
}

TEST(Dictation, AStopWhileTheMicrophoneOpensLeavesOneLiveStream) {
    test::DictationPlatform platform;
    Gate slow_headset;
    std::atomic<bool> first{true};
    platform.audio.on_build = [&] {
        if (first.exchange(false)) slow_headset.pass();
    };
    start_recording(platform.the_app());
    ASSERT_TRUE(slow_headset.wait_for_arrival());
    stop_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.has_event("empty", "null"); }));
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    // The first recording's microphone opens only now.
    slow_headset.open();
    EXPECT_TRUE(only_the_current_recordings_threads_run()) << running_dictation_threads();
    EXPECT_EQ(platform.audio.live_streams(), 1);
    ASSERT_TRUE(platform.audio.feed(test::tone(0.01, 0.2f), 1, 16000));
    EXPECT_EQ(platform.voice().samples->lock()->size(), 160u);  // once, not twice
}

// 40 s whose quietest 20 ms lie at their very end: the worker cuts a chunk
// that leaves 160 samples, too few for the finisher to recognise.
std::vector<float> forty_seconds_ending_quietly() {
    auto samples = test::tone(40.0, 0.5f);
    std::fill(samples.end() - 320, samples.end(), 0.0f);
    return samples;
}

TEST(Dictation, TheTextOfAChunkBeingRecognisedAtTheStopIsTyped) {
    test::DictationPlatform platform;
    Gate chunk;
    platform.recognize_with([&](std::span<const float> samples) {
        if (samples.size() == 639840) {
            chunk.pass();
            return std::string("the long part");
        }
        return std::string();
    });
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    ASSERT_TRUE(platform.audio.feed(forty_seconds_ending_quietly(), 1, 16000));
    ASSERT_TRUE(chunk.wait_for_arrival());
    stop_recording(platform.the_app());
    // A finisher that does not wait for the worker is done long before this.
    test::wait_until([&] { return platform.has_event("transcribing", "false"); }, std::chrono::milliseconds(500));
    chunk.open();
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));
    EXPECT_EQ(platform.framework.events_named("typed"), std::vector<std::string>{"\"the long part\""});
    EXPECT_FALSE(platform.has_event("empty", "null"));
    // Nothing comes back as an interrupted session at the next start.
    EXPECT_FALSE(std::filesystem::exists(platform.session_file));
}

TEST(Dictation, ARecordingStartedRightAfterAFailedCaptureHasOneWorker) {
    test::DictationPlatform platform;
    platform.recognize_with(words_by_loudness);
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    ASSERT_TRUE(platform.audio.fail_stream("unplugged"));
    // Plugged in again at once: the first worker is still in its tick.
    start_recording(platform.the_app());
    EXPECT_TRUE(only_the_current_recordings_threads_run()) << running_dictation_threads();
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    speak(platform.audio, test::tone(1.0, 0.25f, 48000, 2));
    stop_recording(platform.the_app());
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));
    EXPECT_EQ(platform.framework.events_named("typed"), std::vector<std::string>{"\"again\""});
}

}  // namespace
}  // namespace quillmar
