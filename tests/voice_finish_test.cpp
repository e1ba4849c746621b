/*
 * Checks the end of a dictation, from the last captured samples to the text being typed, pasted or
 * saved. The first tests call the helpers on their own: splitting the rest into blocks, settling
 * the sample buffer, building key inputs, delivering text and keeping what could not be delivered.
 * The later ones go through FinishCase, which fills the shared voice state, loads a recogniser and
 * runs finish_dictation on the test's own thread, so events, log, files and buffers can be read as
 * soon as it returns. Most sleeps are injected callbacks, so waits are counted instead of spent.
 */
#include <gtest/gtest.h>

#include "shell/app.h"
#include "support/dictation.h"
#include "util/json.h"
#include "util/utf.h"
#include "voice/finish.h"
#include "voice/recognizer.h"

namespace quillmar {
namespace {

using std::chrono::milliseconds;

std::vector<float> constant(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

// Silences 320 samples, which is 20 ms at the 16 000 samples per second these tests count in,
// starting at index at. at + 320 must not exceed n, because the fill does not check the end. The
// cut is expected in the middle of the quiet window: a dip at 720000 gives 720160.
std::vector<float> with_dip(std::size_t n, std::size_t at) {
    auto samples = constant(n, 0.2f);
    std::fill(samples.begin() + at, samples.begin() + at + 320, 0.0f);
    return samples;
}

// A rest of more than 960000 samples is cut at its quietest window between 39 s and 51 s, and what
// remains is measured again. With equal energy the first window wins: 39 * 16000 = 624000, plus
// 160 for its middle. At 130 s the second cut falls 624160 after the first, at 1248320, and the
// 831680 samples left fit in one block.
TEST(Finish, TheRestIsSplitInBlocksOfAtMostSixtySeconds) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<Block> blocks;
    } cases[] = {
        {"60 s is one block", constant(960000, 0.2f), {{0, 960000}}},
        {"70 s of equal energy: first window at 39 s",
         constant(1120000, 0.2f),
         {{0, 624160}, {624160, 1120000}}},
        {"70 s with a quiet spot at 45 s",
         with_dip(1120000, 720000),
         {{0, 720160}, {720160, 1120000}}},
        {"the last window start is 815 680",
         with_dip(1120000, 815680),
         {{0, 815840}, {815840, 1120000}}},
        {"a quiet spot past 51 s does not count",
         with_dip(1120000, 816000),
         {{0, 624160}, {624160, 1120000}}},
        {"130 s: three blocks",
         constant(2080000, 0.2f),
         {{0, 624160}, {624160, 1248320}, {1248320, 2080000}}},
        {"a short rest", constant(3200, 0.2f), {{0, 3200}}},
    };
    // A block is a start and an excluded end. Each one starts where the previous one ended and the
    // last ends at the sample count, so no sample is lost or recognised twice.
    for (const auto& c : cases) EXPECT_EQ(split_blocks(c.samples), c.blocks) << c.name;
}

// The first poll has no earlier size to compare with, so even a buffer that never grows needs
// three: one to take the size and two that find it unchanged. With two growing polls, the second
// reads the final size and polls three and four confirm it. Growth that goes on is cut off at 15
// polls, 150 ms.
TEST(Finish, SettlingStopsAfterTwoUnchangedPollsAndGivesUpAfterFifteen) {
    struct Case {
        int growing_polls;  // polls during which the capture still appends
        int polls;
    } cases[] = {{0, 3}, {1, 3}, {2, 4}, {5, 7}, {13, 15}, {40, 15}};
    for (const auto& c : cases) {
        SampleBuffer buffer;
        int slept = 0;
        auto sleeper = [&](milliseconds d) {
            EXPECT_EQ(d, milliseconds(10));
            // The append happens during the sleep, so the poll that follows it sees the new size.
            // The counter goes up on each sleep, whether or not a sample is added.
            if (slept++ < c.growing_polls) buffer.lock()->push_back(0.0f);
        };
        EXPECT_EQ(settle_samples(buffer, sleeper), c.polls) << c.growing_polls;
        // Each poll is preceded by exactly one sleep, the last one included.
        EXPECT_EQ(slept, c.polls);
    }
}

// The emoji lies outside the 16-bit range and becomes two surrogates, so the text has four units
// and needs eight inputs. Each unit gets its own key down directly followed by its key up,
// surrogates too. The line break is sent as a plain Unicode unit, not as a virtual key.
TEST(Finish, KeyInputsAreTwoPerUtf16UnitAndThePasteIsCtrlV) {
    auto inputs = typing_inputs(utf8_to_utf16("a\n\xf0\x9f\x98\x80"));
    ASSERT_EQ(inputs.size(), 8u);
    std::uint16_t units[] = {'a', '\n', 0xd83d, 0xde00};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inputs[2 * i].kind, KeyInput::Kind::unicode);
        EXPECT_EQ(inputs[2 * i].code, units[i]);
        EXPECT_FALSE(inputs[2 * i].key_up);
        EXPECT_EQ(inputs[2 * i + 1].code, units[i]);
        EXPECT_TRUE(inputs[2 * i + 1].key_up);
    }
    auto paste = paste_inputs();
    ASSERT_EQ(paste.size(), 4u);
    // Control goes down first and comes up last, so that V is both pressed and released while it
    // is held.
    std::pair<std::uint16_t, bool> expected[] = {
        {0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(paste[i].kind, KeyInput::Kind::virtual_key);
        EXPECT_EQ(paste[i].code, expected[i].first);
        EXPECT_EQ(paste[i].key_up, expected[i].second);
    }
}

// The limit counts UTF-16 units, not bytes or characters. 298 letters and the emoji make 300 units
// and are still typed, although they take 302 bytes; one more letter gives 301 and switches to the
// paste.
TEST(Finish, MoreThan300Utf16UnitsArePastedAnEmojiCountingTwo) {
    std::string emoji = "\xf0\x9f\x8e\xa4";
    struct Case {
        std::string text;
        bool pasted;
    } cases[] = {
        {std::string(300, 'a'), false},
        {std::string(301, 'a'), true},
        {std::string(298, 'a') + emoji, false},
        {std::string(299, 'a') + emoji, true},
    };
    for (const auto& c : cases) {
        test::DictationPlatform platform;
        std::vector<milliseconds> sleeps;
        auto result =
            deliver_text(platform.the_app(), c.text, [&](milliseconds d) { sleeps.push_back(d); });
        // No value means the text was delivered; a message means it was not.
        EXPECT_EQ(result, std::nullopt);
        auto sent = platform.system.sent_inputs();
        if (c.pasted) {
            // The dictated text is still on the clipboard after delivery; the earlier content is
            // not put back.
            EXPECT_EQ(platform.system.clipboard(), c.text);
            EXPECT_EQ(sent.size(), 4u);
            EXPECT_EQ(sleeps, std::vector<milliseconds>{milliseconds(120)});
        } else {
            EXPECT_EQ(platform.system.clipboard(), "");
            // 300 units at two inputs each. No modifier is held down here, so the typing path asks
            // for no sleep at all, while the paste path asks for one of 120 ms.
            EXPECT_EQ(sent.size(), 600u) << c.text.size();
            EXPECT_TRUE(sleeps.empty());
        }
    }
}

TEST(Finish, AHostThatDoesNotPasteTypesLongTextAsKeys) {
    // A terminal takes Ctrl+V as a literal ^V: such a host types every text.
    std::string emoji = "\xf0\x9f\x8e\xa4";
    for (const std::string& text : {std::string(301, 'a'), std::string(349, 'b') + emoji}) {
        test::DictationPlatform platform;
        platform.system.pastes_long_text_answer = false;
        std::vector<milliseconds> sleeps;
        auto result =
            deliver_text(platform.the_app(), text, [&](milliseconds d) { sleeps.push_back(d); });
        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(platform.system.clipboard(), "");
        auto sent = platform.system.sent_inputs();
        // The second text has 349 + 2 = 351 units, so 702 inputs are expected. The count must hold
        // before sent[0] and sent.back() may be read.
        ASSERT_EQ(sent.size(), 2 * utf16_length(text));
        EXPECT_EQ(sent[0].kind, KeyInput::Kind::unicode);
        // The final unit is the low surrogate of the emoji, which shows that a long text is sent
        // to its very end and that the pair is not cut.
        EXPECT_EQ(sent.back().code, utf8_to_utf16(text).back());
        EXPECT_TRUE(sent.back().key_up);
        EXPECT_TRUE(sleeps.empty());
        // Typing is the first choice for such a host, not the fallback after a failed paste, so
        // the fallback line must stay out of the log.
        EXPECT_EQ(platform.log_text().find("clipboard paste failed"), std::string::npos);
    }
}

// Both ways a paste can fail lead to the same log line and then to typing. What deliver_text
// returns is the outcome of the typing: a refused clipboard still ends in success, while a system
// that accepts no input fails the paste keys and then the typed ones.
TEST(Finish, AFailedPasteFallsBackToTyping) {
    struct Case {
        const char* name;
        std::optional<std::string> clipboard_error;
        std::optional<std::uint32_t> accept_limit;
        std::optional<std::string> error;
    } cases[] = {
        {"clipboard refused", "clipboard busy", std::nullopt, std::nullopt},
        {"nothing accepted", std::nullopt, 0u, "error.typeFailed"},
    };
    for (const auto& c : cases) {
        test::DictationPlatform platform;
        platform.system.clipboard_error = c.clipboard_error;
        platform.system.accept_limit = c.accept_limit;
        auto result = deliver_text(platform.the_app(), std::string(400, 'x'), [](milliseconds) {});
        EXPECT_EQ(result ? std::optional<std::string>(result->code) : std::nullopt, c.error)
            << c.name;
        EXPECT_NE(platform.log_text().find("clipboard paste failed, falling back to SendInput"),
                  std::string::npos)
            << c.name;
        if (!c.accept_limit) {
            // Exactly 400 * 2 inputs: when the clipboard refuses the text, Ctrl+V is not sent
            // either, as it would paste whatever was there before.
            EXPECT_EQ(platform.system.sent_inputs().size(), 800u);
        }
    }
}

// "hello" needs ten inputs. Accepting none and accepting some are different errors, because after
// a partial send a piece of the text has already gone out. The log line carries both counts.
TEST(Finish, RefusedKeyInputGivesTheDeliveryErrorAndItsLogLine) {
    struct Case {
        std::uint32_t accepted;
        const char* code;
        const char* log;
    } cases[] = {
        {0, "error.typeFailed",
         "failed to type: UiMessage { code: \"error.typeFailed\", params: {} }"},
        {5, "error.uipiPartial", "partial send: 5/10 events accepted \u2014 likely UIPI block"},
    };
    for (const auto& c : cases) {
        test::DictationPlatform platform;
        platform.system.accept_limit = c.accepted;
        auto result = deliver_text(platform.the_app(), "hello", [](milliseconds) {});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, c.code);
        EXPECT_NE(platform.log_text().find(c.log), std::string::npos) << platform.log_text();
    }
}

// The wait polls in steps of 5 ms and returns how many sleeps it took; 80 of them make the 400 ms
// limit. The state is looked at before sleeping, so with no key held the result is 0. Any one of
// the five modifiers is enough to wait.
TEST(Finish, DeliveryWaitsUpTo400MillisecondsForHeldModifiers) {
    struct Case {
        std::set<ModifierKey> held;
        int waits;
    } cases[] = {
        {{}, 0},
        {{ModifierKey::shift}, 80},
        {{ModifierKey::control}, 80},
        {{ModifierKey::alt}, 80},
        {{ModifierKey::left_super}, 80},
        {{ModifierKey::right_super}, 80},
    };
    for (const auto& c : cases) {
        test::DictationPlatform platform;
        platform.system.keys_down = c.held;
        int slept = 0;
        EXPECT_EQ(wait_for_modifiers(platform.system,
                                     [&](milliseconds d) {
                                         EXPECT_EQ(d, milliseconds(5));
                                         ++slept;
                                     }),
                  c.waits);
        EXPECT_EQ(slept, c.waits);
    }
    // Released halfway: the wait ends there.
    test::DictationPlatform platform;
    platform.system.keys_down = {ModifierKey::shift};
    int slept = 0;
    EXPECT_EQ(wait_for_modifiers(platform.system,
                                 [&](milliseconds) {
                                     // The key is released during the 30th sleep and the next look
                                     // ends the wait, so 30 is returned, 150 ms in place of 400.
                                     if (++slept == 30) platform.system.keys_down.clear();
                                 }),
              30);

    // With the real clock, a held Shift delays typing by at least 400 ms.
    auto began = std::chrono::steady_clock::now();
    platform.system.keys_down = {ModifierKey::shift};
    // Shift is never released here. The limit therefore ends the wait without an error and the
    // text is typed anyway, two units as four inputs.
    EXPECT_EQ(deliver_text(platform.the_app(), "hi"), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(400));
    EXPECT_EQ(platform.system.sent_inputs().size(), 4u);
}

// The message that explains the refusal comes first in the result, followed by one that tells
// whether the text could be saved. A failed save thus never hides the delivery error.
TEST(Finish, UndeliveredTextIsSavedBesideTheSessionFile) {
    UiMessage refused("error.typeFailed");
    {
        test::TestPlatform platform;
        EXPECT_EQ(save_undelivered_text(platform.the_app(), "x", refused),
                  (std::vector<UiMessage>{refused, UiMessage("error.textNotSaved")}));
    }
    {
        test::DictationPlatform platform;
        auto file = platform.session_file.parent_path() / "text-not-delivered.txt";
        std::filesystem::create_directories(file.parent_path());
        // The old content is longer than the new one on purpose: a write that did not truncate
        // would leave its tail behind the new text.
        test::write_text(file, "an older text that was longer");
        auto messages = save_undelivered_text(platform.the_app(), "caf\xc3\xa9", refused);
        EXPECT_EQ(messages, (std::vector<UiMessage>{
                                refused, ui_message_with_param(UiMessage("error.textSaved"), "path",
                                                               file.string())}));
        EXPECT_EQ(test::read_text(file), "caf\xc3\xa9");
    }
    {
        test::DictationPlatform platform;
        auto file = platform.session_file.parent_path() / "text-not-delivered.txt";
        // Puts a folder with something in it where the file should go, so that opening the path
        // for writing fails.
        std::filesystem::create_directories(file / "in-the-way");
        auto messages = save_undelivered_text(platform.the_app(), "x", refused);
        EXPECT_EQ(messages, (std::vector<UiMessage>{refused, UiMessage("error.textNotSaved")}));
        EXPECT_NE(platform.log_text().find("could not save the undelivered text: "),
                  std::string::npos);
    }
}

// Holds a platform in the state that finish_dictation expects at the end of a recording. A test
// sets its recognition function and limits, calls prepare, changes what it wants different, and
// then calls finish.
struct FinishCase {
    test::DictationPlatform platform;
    // Takes the samples not yet cut into chunks and the texts already recognised. It sets
    // transcribing, so that a test can see finish clear it, and creates an empty session file, so
    // that its removal can be seen.
    void prepare(std::vector<float> rest, std::vector<std::string> texts = {}) {
        auto& voice = platform.voice();
        voice.transcribing->store(true);
        *voice.samples->lock() = std::move(rest);
        *voice.texts->lock() = std::move(texts);
        // A failed assertion here leaves prepare but not the test that called it, which then goes
        // on without a session file.
        ASSERT_TRUE(ensure_recognizer(platform.the_app(), *voice.recognizer).ok());
        std::filesystem::create_directories(platform.session_file.parent_path());
        test::write_text(platform.session_file, "");
    }
    void finish() { finish_dictation(platform.the_app(), platform.app->state.voice); }
};

// 1600 samples are below the length worth decoding, so the recogniser is not called, yet the
// ending is a normal one: the flag is cleared, the samples are emptied and the session file goes,
// as there are no words to recover.
TEST(Finish, AShortRecordingWithoutWordsIsEmpty) {
    FinishCase c;
    c.platform.recognize_with([](std::span<const float>) { return std::string(); });
    c.prepare(constant(1600, 0.1f));  // 0.1 s: too short to recognise
    c.finish();
    EXPECT_EQ(c.platform.main_events(),
              (std::vector<std::string>{"transcribing false", "empty null"}));
    EXPECT_TRUE(c.platform.recognizers.decoded_lengths().empty());
    EXPECT_NE(c.platform.log_text().find("empty transcription in "), std::string::npos);
    EXPECT_FALSE(c.platform.voice().transcribing->load());
    EXPECT_FALSE(std::filesystem::exists(c.platform.session_file));
    EXPECT_TRUE(c.platform.voice().samples->lock()->empty());
}

TEST(Finish, ASeventySecondRestIsRecognisedInTwoBlocks) {
    FinishCase c;
    c.platform.recognize_with([](std::span<const float> s) {
        // The dip at 45 s makes the first block 720160 samples long, which tells the two calls
        // apart. The space after the second text checks that texts are trimmed before they are
        // joined.
        return s.size() == 720160 ? std::string("first block") : std::string("second block ");
    });
    c.prepare(with_dip(1120000, 720000), {"earlier chunk"});
    c.finish();
    EXPECT_EQ(c.platform.recognizers.decoded_lengths(), (std::vector<std::size_t>{720160, 399840}));
    EXPECT_NE(c.platform.log_text().find(
                  "recording of 70s split into 2 blocks so the model does not blow up"),
              std::string::npos);
    EXPECT_NE(c.platform.log_text().find("transcribed in "), std::string::npos);
    // 13 + 11 + 12 characters for the three texts and two spaces between them make 38.
    EXPECT_NE(c.platform.log_text().find(" (38 characters)"), std::string::npos)
        << c.platform.log_text();
    EXPECT_EQ(c.platform.main_events(),
              (std::vector<std::string>{"transcribing false",
                                        "typed \"earlier chunk first block second block\""}));
    EXPECT_FALSE(std::filesystem::exists(c.platform.session_file));
    EXPECT_NE(test::read_text(c.platform.history_file)
                  .find("\"text\":\"earlier chunk first block second block\""),
              std::string::npos);
}

// A failed recognition must lose nothing. The samples stay in the buffer and the session file
// keeps its text, so both are still there afterwards; only the transcribing flag is cleared, since
// a set flag would block the next start.
TEST(Finish, WithoutARecogniserNothingIsTypedAndTheSessionIsKept) {
    FinishCase c;
    c.prepare(constant(32000, 0.1f), {"kept"});
    // Has to come after prepare, which loads the recogniser itself.
    c.platform.voice().recognizer->lock()->reset();
    test::write_text(c.platform.session_file, "kept ");
    c.finish();
    EXPECT_EQ(
        c.platform.main_events(),
        (std::vector<std::string>{"transcribing false",
                                  "error [{\"code\":\"error.recognizerMissing\",\"params\":{}}]"}));
    EXPECT_NE(
        c.platform.log_text().find(
            "transcription failed: UiMessage { code: \"error.recognizerMissing\", params: {} }"),
        std::string::npos);
    EXPECT_EQ(test::read_text(c.platform.session_file), "kept ");
    EXPECT_EQ(c.platform.voice().samples->lock()->size(), 32000u);
    EXPECT_FALSE(c.platform.voice().transcribing->load());
    EXPECT_TRUE(c.platform.system.sent_inputs().empty());
}

// "secret plans" takes 24 inputs, so accepting 7 is a partial send and accepting 0 a complete
// refusal. Either way the whole text is saved, not just the part that was refused.
TEST(Finish, TextThatCannotBeTypedIsSavedAndReportedInOneEvent) {
    struct Case {
        std::uint32_t accepted;
        const char* code;
    } cases[] = {{0, "error.typeFailed"}, {7, "error.uipiPartial"}};
    for (const auto& k : cases) {
        FinishCase c;
        c.platform.recognize_with(
            [](std::span<const float>) { return std::string("secret plans"); });
        c.platform.system.accept_limit = k.accepted;
        c.prepare(constant(32000, 0.1f));
        c.finish();
        auto file = c.platform.session_file.parent_path() / "text-not-delivered.txt";
        EXPECT_EQ(test::read_text(file), "secret plans");
        // The refusal and the place of the saved text travel in one event, as a list of two
        // messages. The path is quoted as JSON because it may hold backslashes.
        EXPECT_EQ(c.platform.main_events(),
                  (std::vector<std::string>{
                      "transcribing false",
                      std::string("error [{\"code\":\"") + k.code +
                          "\",\"params\":{}},{\"code\":\"error.textSaved\",\"params\":{\"path\":" +
                          json_quote(file.string()) + "}}]"}))
            << k.code;
        // The history takes delivered texts, so a refused one leaves no entry.
        EXPECT_FALSE(std::filesystem::exists(c.platform.history_file)) << k.code;
        EXPECT_EQ(c.platform.framework.window_calls().back(), "hide overlay") << k.code;
    }
}

TEST(Finish, QueuedChunksComeFirstAndReachTheSessionFile) {
    FinishCase c;
    // The text depends on the number of samples, which makes the order of the decoding visible in
    // the joined result.
    c.platform.recognize_with([](std::span<const float> s) {
        return s.size() == 100   ? std::string("one")
               : s.size() == 200 ? std::string("two")
                                 : std::string("rest");
    });
    c.prepare(constant(4000, 0.1f));
    *c.platform.voice().chunks->lock() = {constant(100, 0.1f), constant(200, 0.1f)};
    c.finish();
    EXPECT_EQ(c.platform.framework.events_named("typed"),
              std::vector<std::string>{"\"one two rest\""});
    // Queued chunks are decoded at any length, here 100 samples; the minimum length that stops a
    // rest of 1600 does not apply to them.
    EXPECT_EQ(c.platform.recognizers.decoded_lengths(), (std::vector<std::size_t>{100, 200, 4000}));
}

TEST(Finish, AQueuedChunkWithoutARecogniserFailsLikeTheRest) {
    FinishCase c;
    c.prepare(constant(4000, 0.1f));
    *c.platform.voice().chunks->lock() = {constant(100, 0.1f), constant(200, 0.1f)};
    c.platform.voice().recognizer->lock()->reset();
    c.finish();
    EXPECT_EQ(
        c.platform.main_events(),
        (std::vector<std::string>{"transcribing false",
                                  "error [{\"code\":\"error.recognizerMissing\",\"params\":{}}]"}));
    // The first chunk was taken off the queue before the missing recogniser was noticed, so one of
    // the two is left. The rest is not tried after that.
    EXPECT_EQ(c.platform.voice().chunks->lock()->size(), 1u);
    EXPECT_TRUE(c.platform.system.sent_inputs().empty());
}

TEST(Finish, ADeliveredTextGoesToTheDeliveredHookBeforeThePagesHearIt) {
    FinishCase c;
    c.platform.recognize_with([](std::span<const float>) { return std::string("hello"); });
    std::vector<std::string> seen;
    auto& hooks = c.platform.the_app().hooks;
    // Wraps the hook that was already connected. The old one is copied into the closure, because
    // reading hooks.dictation_delivered at call time would find this wrapper and call it without
    // end.
    hooks.dictation_delivered = [&, connected = hooks.dictation_delivered](
                                    const std::string& text, std::uint64_t duration_ms) {
        auto typed = c.platform.framework.events_named("typed").size();
        seen.push_back(text + " after " + std::to_string(typed) + " typed events");
        connected(text, duration_ms);
    };
    c.prepare(constant(4000, 0.1f));
    c.finish();
    // The count is taken inside the hook, so 0 proves that the hook ran before the event was sent.
    EXPECT_EQ(seen, std::vector<std::string>{"hello after 0 typed events"});
    EXPECT_EQ(c.platform.framework.events_named("typed"), std::vector<std::string>{"\"hello\""});
    // The wiring's hook keeps it in the history.
    EXPECT_NE(test::read_text(c.platform.history_file).find("\"text\":\"hello\""), std::string::npos);

    // Without a hook the text is still typed; nothing else hears of it.
    FinishCase bare;
    bare.platform.recognize_with([](std::span<const float>) { return std::string("quiet"); });
    bare.platform.the_app().hooks = {};
    bare.prepare(constant(4000, 0.1f));
    bare.finish();
    EXPECT_EQ(bare.platform.framework.events_named("typed"), std::vector<std::string>{"\"quiet\""});
    // The history is written through the hook and by no other route, so clearing the hooks leaves
    // no history file.
    EXPECT_FALSE(std::filesystem::exists(bare.platform.history_file));
}

}  // namespace
}  // namespace quillmar
