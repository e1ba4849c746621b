/*
 * Drives the start and stop of a recording through the calls the application uses: start, stop,
 * toggle, the shortcut handler and the overlay refresh. A start opens the capture and runs a
 * worker on other threads, which share the voice state with the test, so the tests wait until the
 * stream is alive before they act on it. Tests that wait for the dictation threads do so before
 * their platform is destroyed, because those threads use it. Results are read from the event list,
 * the window calls, the log and the voice flags.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "shell/app.h"
#include "support/dictation.h"
#include "util/json.h"
#include "voice/dictation_threads.h"
#include "voice/recognizer.h"
#include "voice/recording.h"

namespace quillmar {
namespace {

// The same combination as the "Ctrl+Shift+D" written to the settings in these tests.
const Shortcut any_shortcut{modifier_control | modifier_shift, "KeyD"};

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Clears the flag directly instead of calling stop_recording, so no transcription is started and
// no further events are caused by a stop. It then waits for the threads, which still use the
// platform. A timeout fails the test, but returns from this helper alone.
void end_recording_quietly(test::DictationPlatform& platform) {
    platform.voice().recording->store(false);
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));
}

// Leftovers of an earlier session are planted first, in memory and on disk, to show that a start
// removes them. The overlay is placed before it is shown, so it does not appear in one spot and
// jump to another.
TEST(Recording, StartLoadsTheRecogniserClearsTheSessionAndShowsTheOverlay) {
    test::DictationPlatform platform;
    std::filesystem::create_directories(platform.session_file.parent_path());
    test::write_text(platform.session_file, "left over ");
    *platform.voice().texts->lock() = {"old"};
    platform.voice().samples->lock()->assign(1000, 0.5f);
    start_recording(platform.the_app());
    EXPECT_TRUE(platform.voice().recording->load());
    EXPECT_FALSE(std::filesystem::exists(platform.session_file));
    EXPECT_TRUE(platform.voice().texts->lock()->empty());
    EXPECT_EQ(platform.recognizers.loads(), 1);
    EXPECT_EQ(platform.framework.events(),
              (std::vector<test::EmittedEvent>{{"recording", "true"}}));
    EXPECT_EQ(platform.framework.window_calls(),
              (std::vector<std::string>{"create overlay", "position 730,820 overlay",
                                        "show overlay", "on-top overlay"}));
    EXPECT_NE(platform.log_text().find("recording started (click mode)"), std::string::npos);
    // The stream is opened on another thread and may not exist yet when start_recording returns.
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    EXPECT_EQ(platform.audio.opened_device()->id, "default");
    end_recording_quietly(platform);
}

// Emptying a vector keeps its memory, so the next recording can append up to the old capacity
// without a reallocation while samples are coming in.
TEST(Recording, ResetKeepsTheSampleCapacity) {
    VoiceState voice;
    voice.samples->lock()->assign(50000, 0.1f);
    voice.chunks->lock()->push_back({0.1f});
    voice.texts->lock()->push_back("a");
    auto capacity = voice.samples->lock()->capacity();
    reset_session_buffers(voice);
    EXPECT_TRUE(voice.samples->lock()->empty());
    EXPECT_EQ(voice.samples->lock()->capacity(), capacity);
    EXPECT_TRUE(voice.chunks->lock()->empty());
    EXPECT_TRUE(voice.texts->lock()->empty());
}

TEST(Recording, AStartWhileTranscribingOnlyLogs) {
    test::DictationPlatform platform;
    platform.voice().transcribing->store(true);
    start_recording(platform.the_app());
    EXPECT_TRUE(platform.framework.events().empty());
    EXPECT_FALSE(platform.voice().recording->load());
    // One line break means one log line: the refusal is all that was logged.
    EXPECT_EQ(count_of(platform.log_text(), "\n"), 1u);
    EXPECT_NE(platform.log_text().find("shortcut ignored: previous transcription still running"),
              std::string::npos);
    EXPECT_EQ(platform.recognizers.loads(), 0);
}

// A start during a recording must not clear what has been said so far. The event and the log line
// are repeated, but the buffers are not reset and the recogniser is not loaded again.
TEST(Recording, ASecondStartRepeatsTheLineAndTheEventOnly) {
    test::DictationPlatform platform;
    platform.write_settings("{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": true}");
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    // The session worker reads the buffer meanwhile.
    platform.voice().samples->lock()->assign(10, 0.1f);
    start_recording(platform.the_app());
    EXPECT_EQ(platform.framework.events_named("recording"),
              (std::vector<std::string>{"true", "true"}));
    EXPECT_EQ(count_of(platform.log_text(), "recording started (hold mode)"), 2u);
    EXPECT_EQ(platform.recognizers.loads(), 1);
    // Ten samples are far too few for the worker to cut off a chunk, so a smaller number could
    // only come from a reset.
    EXPECT_EQ(platform.voice().samples->lock()->size(), 10u);  // not reset
    end_recording_quietly(platform);
}

// The recogniser is loaded before the recording is announced. When that fails there is no
// "recording true" to take back, the flag stays false and the overlay is neither placed nor shown;
// its creation belongs to the platform's setup.
TEST(Recording, AMissingModelStopsTheStartWithItsMessage) {
    test::DictationPlatform platform;
    auto model = default_model_dir(platform.the_app());
    std::filesystem::remove_all(model);
    start_recording(platform.the_app());
    EXPECT_FALSE(platform.voice().recording->load());
    std::string error =
        "{\"code\":\"error.modelNotFound\",\"params\":{\"path\":" + json_quote(model.string()) +
        "}}";
    EXPECT_EQ(platform.main_events(), std::vector<std::string>{"error [" + error + "]"});
    EXPECT_NE(platform.log_text().find(
                  "failed to start recording: UiMessage { code: \"error.modelNotFound\""),
              std::string::npos);
    EXPECT_EQ(platform.framework.window_calls(), std::vector<std::string>{"create overlay"});
}

TEST(Recording, AStopAfterTheCaptureFailedIsIgnored) {
    test::DictationPlatform platform;
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    ASSERT_TRUE(platform.audio.fail_stream("unplugged"));
    // Read without waiting: the failure is handled before fail_stream returns.
    EXPECT_EQ(platform.framework.window_calls().back(), "hide overlay");
    auto before = platform.framework.events();
    // The failure has already ended this recording. A stop that went on regardless would begin a
    // transcription and send its events, so the event list has to stay exactly as it was.
    stop_recording(platform.the_app());
    EXPECT_EQ(platform.framework.events(), before);
    EXPECT_FALSE(platform.voice().transcribing->load());
    EXPECT_NE(platform.log_text().find(
                  "stop ignored: the recording had already been ended by another path"),
              std::string::npos);
    EXPECT_NE(platform.log_text().find("recording aborted: error.micStopped"), std::string::npos);
}

// In click mode a press toggles and a release means nothing. In hold mode the press starts and the
// release stops, so a release while idle does reach the stop and leaves one "stop ignored" line.
TEST(Recording, ShortcutModes) {
    struct Step {
        ShortcutState state;
        bool recording_after;
    };
    struct Case {
        const char* name;
        bool hold;
        std::vector<Step> steps;
        std::size_t stop_ignored;
    } cases[] = {
        {"click: press starts, release does nothing, press stops",
         false,
         {{ShortcutState::pressed, true},
          {ShortcutState::released, true},
          {ShortcutState::pressed, false}},
         0},
        {"hold: press starts, release stops",
         true,
         {{ShortcutState::pressed, true}, {ShortcutState::released, false}},
         0},
        {"hold: a release while idle only logs", true, {{ShortcutState::released, false}}, 1},
        {"click: a release while idle does nothing", false, {{ShortcutState::released, false}}, 0},
    };
    for (const auto& c : cases) {
        test::DictationPlatform platform;
        platform.write_settings(std::string("{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": ") +
                                (c.hold ? "true" : "false") + "}");
        platform.shortcuts.set_handler([&](const Shortcut& s, ShortcutState state) {
            on_shortcut(platform.the_app(), s, state);
        });
        for (const auto& step : c.steps) {
            platform.shortcuts.press(any_shortcut, step.state);
            EXPECT_EQ(platform.voice().recording->load(), step.recording_after) << c.name;
            if (step.recording_after) {
                // Lets the capture come up before the next step, so that the stop meets a running
                // stream.
                ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
            }
        }
        EXPECT_EQ(count_of(platform.log_text(), "stop ignored"), c.stop_ignored) << c.name;
        // The cases with a single step are the releases while idle, which must not send any event.
        if (c.steps.size() == 1) {
            EXPECT_TRUE(platform.framework.events().empty()) << c.name;
        }
        // All the step lists end with the recording off, so the threads can run out. They must be
        // gone before the platform of this round is destroyed.
        ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20))) << c.name;
    }
}

TEST(Recording, ToggleFlipsTheRecording) {
    test::DictationPlatform platform;
    toggle_dictation(platform.the_app());
    EXPECT_TRUE(platform.voice().recording->load());
    // The stop announces the end of the recording first and the transcription after it, so the
    // pages never see both states at once.
    toggle_dictation(platform.the_app());
    EXPECT_FALSE(platform.voice().recording->load());
    EXPECT_EQ(platform.main_events(),
              (std::vector<std::string>{"recording true", "recording false", "transcribing true"}));
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));
    EXPECT_FALSE(platform.voice().transcribing->load());
}

// With the setting off a refresh does not just skip showing the window, it hides it each time. The
// first hide comes from the start, the second from the explicit refresh, and the same holds while
// transcribing.
TEST(Recording, WithTheOverlayTurnedOffItIsHiddenOnEveryRefresh) {
    test::DictationPlatform platform;
    platform.write_settings(
        "{\"shortcut\": \"Ctrl+Shift+D\", \"hold_mode\": false, \"show_overlay\": false}");
    start_recording(platform.the_app());
    refresh_overlay(platform.the_app());
    EXPECT_EQ(platform.framework.window_calls(),
              (std::vector<std::string>{"create overlay", "hide overlay", "hide overlay"}));
    end_recording_quietly(platform);
    platform.voice().transcribing->store(true);
    refresh_overlay(platform.the_app());
    EXPECT_EQ(platform.framework.window_calls().back(), "hide overlay");
}

TEST(Recording, WithoutAnOverlayWindowNothingHappens) {
    test::TestPlatform platform;
    // This flag would normally make a refresh show the overlay; with no window there must be no
    // call.
    platform.the_app().state.voice->recording->store(true);
    refresh_overlay(platform.the_app());
    EXPECT_TRUE(platform.framework.window_calls().empty());
}

// The position is in logical units: centred for a width of 460, with its top 260 above the lower
// edge. The left monitor is 1920 / 1.5 = 1280 by 720, which gives (1280 - 460) / 2 = 410 and 720 -
// 260 = 460. The right one gives 1920 + (2560 - 460) / 2 = 2970 and -200 + 1440 - 260 = 980. A
// monitor's right edge is excluded, so x = 1920 belongs to the right one.
TEST(Recording, OverlayPlacement) {
    Monitor left{0, 0, 1920, 1080, 1.5};
    Monitor right{1920, -200, 2560, 1440, 1.0};
    struct Case {
        const char* name;
        std::optional<PhysicalPoint> cursor;
        std::vector<Monitor> monitors;
        std::optional<Monitor> primary;
        std::optional<LogicalPoint> at;
    } cases[] = {
        {"1920 x 1080 at scale 1.5",
         PhysicalPoint{100, 100},
         {left, right},
         left,
         LogicalPoint{410, 460}},
        {"the monitor under the cursor",
         PhysicalPoint{2000, 0},
         {left, right},
         left,
         LogicalPoint{2970, 980}},
        {"the cursor on no monitor: the primary",
         PhysicalPoint{-50, 5000},
         {left, right},
         right,
         LogicalPoint{2970, 980}},
        {"no cursor: the primary", std::nullopt, {left, right}, left, LogicalPoint{410, 460}},
        {"no monitor at all", std::nullopt, {}, std::nullopt, std::nullopt},
        {"right edge belongs to the next monitor",
         PhysicalPoint{1920, 0},
         {left, right},
         left,
         LogicalPoint{2970, 980}},
    };
    for (const auto& c : cases) {
        auto monitor = overlay_monitor(c.cursor, c.monitors, c.primary);
        ASSERT_EQ(monitor.has_value(), c.at.has_value()) << c.name;
        if (monitor) {
            EXPECT_EQ(overlay_position(*monitor), *c.at) << c.name;
        }
    }

    test::DictationPlatform platform;
    platform.framework.set_monitors({left}, left);
    platform.framework.set_cursor(PhysicalPoint{10, 10});
    place_overlay(platform.the_app());
    // Without any monitor there is nothing to compute a position from, so the window stays where
    // it is and no second position call appears.
    platform.framework.set_monitors({}, std::nullopt);
    place_overlay(platform.the_app());
    EXPECT_EQ(platform.framework.window_calls(),
              (std::vector<std::string>{"create overlay", "position 410,460 overlay"}));
}

}  // namespace
}  // namespace quillmar
