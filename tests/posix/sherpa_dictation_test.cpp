// A whole dictation on the test platform with the real recogniser and the
// generated model: capture packets, a partial, a cut chunk, the finish, the
// typed text and the history line.

#include <gtest/gtest.h>

#include <algorithm>

#include "adapters/posix/process.h"
#include "posix/test_model.h"
#include "shell/app.h"
#include "support/dictation.h"
#include "voice/dictation_threads.h"
#include "voice/recording.h"
#include "voice/sherpa_recognizer.h"
#include "wiring/run_app.h"

namespace quillmar {
namespace {

struct RealDictation {
    RealDictation() {
        p.system.process_runner = run_process_posix;
        p.system.environment = {{"QUILLMAR_MODELS", test::test_model_root().string()}};
        auto context = p.app->context;
        p.app = std::make_unique<App>(
            Ports{p.framework, p.shortcuts, p.audio, p.system, p.http, p.png, loader}, context);
        connect_app_hooks(*p.app);
        p.app->paths.session_file.set(p.session_file);
        p.app->paths.history_file.set(p.history_file);
    }
    ~RealDictation() {
        // The threads reach the loader through the app: they go first.
        p.voice().recording->store(false);
        if (!wait_for_dictation_threads(std::chrono::seconds(30))) std::abort();
    }

    test::DictationPlatform p;
    SherpaRecognizerLoader loader{p.system, QUILLMAR_MODEL_CHECK_PROGRAM};
};

void speak(test::FakeAudio& audio, const std::vector<float>& samples, std::size_t packet = 960) {
    for (std::size_t at = 0; at < samples.size(); at += packet) {
        std::vector<float> part(samples.begin() + at,
                                samples.begin() + std::min(samples.size(), at + packet));
        ASSERT_TRUE(audio.feed(part, 2, 48000));
    }
}

TEST(SherpaDictation, KnownTextIsTypedAndKept) {
    RealDictation d;
    auto& p = d.p;
    p.shortcuts.set_handler(
        [&](const Shortcut& s, ShortcutState state) { on_shortcut(p.the_app(), s, state); });
    const Shortcut shortcut{modifier_control | modifier_shift, "KeyD"};

    p.shortcuts.press(shortcut, ShortcutState::pressed);
    ASSERT_TRUE(test::wait_until([&] { return p.audio.stream_alive(); }));
    ASSERT_NE(*p.voice().recognizer->lock(), nullptr);

    // A second and a half of sound: the partial of it is the model's text.
    speak(p.audio, test::tone(1.5, 0.5f, 48000, 2));
    ASSERT_TRUE(test::wait_until([&] { return !p.framework.events_named("partial").empty(); }));
    EXPECT_EQ(p.framework.events_named("partial").front(), "\"hello world\"");

    // More sound and a pause: the worker cuts a chunk, recognised the same way.
    speak(p.audio, test::tone(8.0, 0.5f, 48000, 2));
    auto pause = test::tone(0.8, 0.0f, 48000, 2);
    speak(p.audio, pause, pause.size());
    ASSERT_TRUE(test::wait_until([&] { return p.has_event("progress", "1"); }));
    EXPECT_EQ(test::read_text(p.session_file), "hello world ");

    // A last second (at least 15 920 samples in the rest), then stop.
    speak(p.audio, test::tone(1.0, 0.5f, 48000, 2));
    p.shortcuts.press(shortcut, ShortcutState::pressed);
    p.shortcuts.press(shortcut, ShortcutState::released);
    ASSERT_TRUE(test::wait_until([&] { return !p.framework.events_named("typed").empty(); }));
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));

    const std::string text = "hello world hello world";
    EXPECT_EQ(p.framework.events_named("typed"), std::vector<std::string>{"\"" + text + "\""});
    std::string typed;
    for (const auto& input : p.system.sent_inputs())
        if (!input.key_up) typed += static_cast<char>(input.code);
    EXPECT_EQ(typed, text);
    EXPECT_FALSE(std::filesystem::exists(p.session_file));
    std::string history = test::read_text(p.history_file);
    EXPECT_NE(history.find("\"text\":\"" + text + "\""), std::string::npos) << history;
}

}  // namespace
}  // namespace quillmar
