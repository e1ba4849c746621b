/*
 * Checks the work done while a recording is running: finding a place to cut the samples, moving
 * the front part to the chunk queue, recognising queued chunks into texts and the session file,
 * and sending partial texts. Most tests call these steps directly on the voice state, in the order
 * cut_chunk and then drain_chunks. The last ones start a real recording and let its worker do it.
 * The buffers are shared with that worker under locks, and a RecordingToken decides whether a
 * worker may still touch them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/app.h"
#include "stores/session_files.h"
#include "support/dictation.h"
#include "util/io.h"
#include "voice/capture.h"
#include "voice/dictation_threads.h"
#include "voice/recognizer.h"
#include "voice/recording.h"
#include "voice/session.h"

namespace quillmar {
namespace {

std::vector<float> constant(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

// Two rules give a cut. A long recording, here from 640000 samples, is cut at the quietest window
// of a search range, even without a pause; with equal energy that is the first window, 544000 +
// 160. From 128000 samples on, 0.7 s of silence at the end is enough, and the cut falls in its
// middle: 200000 - 11200 / 2 = 194400.
TEST(Session, CutPoints) {
    auto quiet_tail = constant(200000, 0.3f);
    std::fill(quiet_tail.end() - 11200, quiet_tail.end(), 0.0f);
    auto almost_quiet_tail = constant(200000, 0.3f);
    // The rms of a constant signal is its own value, so 0.016 lies just above the limit of 0.015.
    std::fill(almost_quiet_tail.end() - 11200, almost_quiet_tail.end(), 0.016f);
    auto long_with_dip = constant(700000, 0.2f);
    std::fill(long_with_dip.begin() + 600000, long_with_dip.begin() + 600320, 0.01f);
    auto dip_before_search = constant(640000, 0.2f);
    // This dip is the quietest place of all, but it lies before the range that is searched.
    std::fill(dip_before_search.begin() + 100000, dip_before_search.begin() + 100320, 0.0f);

    struct Case {
        const char* name;
        std::vector<float> samples;
        std::optional<std::size_t> cut;
    } cases[] = {
        {"20 000 samples are never cut", constant(20000, 0.0f), std::nullopt},
        {"below 24 000", constant(23999, 0.0f), std::nullopt},
        {"equal energy cuts at the first window", constant(640000, 0.1f), 544160},
        {"the quietest window wins", long_with_dip, 600160},
        {"quiet before the search window does not count", dip_before_search, 544160},
        {"0.7 s of silence at the end", quiet_tail, 194400},
        {"the pause test needs rms below 0.015", almost_quiet_tail, std::nullopt},
        {"no pause test below 8 s", constant(127999, 0.0f), std::nullopt},
        {"the pause test from 8 s", constant(128000, 0.0f), 122400},
        {"speech without a pause", constant(300000, 0.3f), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_cut_point(c.samples), c.cut) << c.name;
}

TEST(Session, ACutMovesTheFrontToTheQueueAndKeepsTheRest) {
    VoiceState voice;
    *voice.samples->lock() = constant(200000, 0.3f);
    voice.samples->with_locked(
        [](std::vector<float>& samples) { std::fill(samples.end() - 11200, samples.end(), 0.0f); });
    EXPECT_TRUE(cut_chunk(voice));
    ASSERT_EQ(voice.chunks->lock()->size(), 1u);
    EXPECT_EQ(voice.chunks->lock()->front().size(), 194400u);
    EXPECT_EQ(voice.samples->lock()->size(), 5600u);
    // The 5600 samples left over are half of the silence and far below the minimum for a cut, so a
    // second call does nothing.
    EXPECT_FALSE(cut_chunk(voice));
}

// Texts are trimmed, and each is written to the session file with a space after it. The progress
// value is the number of texts kept so far, so the empty second result repeats the 1.
TEST(Session, DrainRecognisesEachChunkWritesTheSessionFileAndCountsTexts) {
    test::DictationPlatform platform;
    platform.recognize_with([](std::span<const float> s) {
        return s.size() == 100 ? std::string("  first  ") : s.size() == 200 ? "" : "third";
    });
    ASSERT_TRUE(ensure_recognizer(platform.the_app(), *platform.voice().recognizer).ok());
    *platform.voice().chunks->lock() = {constant(100, 0.1f), constant(200, 0.1f),
                                        constant(300, 0.1f)};
    drain_chunks(platform.the_app(), platform.voice());
    EXPECT_TRUE(platform.voice().chunks->lock()->empty());
    EXPECT_EQ(*platform.voice().texts->lock(), (std::vector<std::string>{"first", "third"}));
    // An empty text is not kept but still reported.
    EXPECT_EQ(platform.framework.events_named("progress"),
              (std::vector<std::string>{"1", "1", "2"}));
    EXPECT_EQ(test::read_text(platform.session_file), "first third ");
}

TEST(Session, WithoutARecogniserTheChunkIsDroppedAndDrainingStops) {
    test::DictationPlatform platform;
    *platform.voice().chunks->lock() = {constant(100, 0.1f), constant(200, 0.1f)};
    drain_chunks(platform.the_app(), platform.voice());
    // The first chunk is off the queue before the recogniser is found to be missing, and it is not
    // put back. The second stays untouched, and no progress is reported.
    EXPECT_EQ(platform.voice().chunks->lock()->size(), 1u);
    EXPECT_TRUE(platform.framework.events_named("progress").empty());
}

TEST(Session, AnUnwritableSessionFileIsLoggedOnceAndTheTextsAreKept) {
    test::DictationPlatform platform;
    std::filesystem::create_directories(platform.session_file);  // a folder cannot be appended to
    ASSERT_TRUE(ensure_recognizer(platform.the_app(), *platform.voice().recognizer).ok());
    for (int i = 0; i < 3; ++i) platform.voice().chunks->lock()->push_back(constant(100, 0.1f));
    drain_chunks(platform.the_app(), platform.voice());
    append_session_text(platform.the_app(), "more");
    std::string log = platform.log_text();
    std::string line =
        "session recovery stopped writing to " + path_text(platform.session_file) + ": ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Four writes fail, three from the chunks and one from the direct call. The first and the last
    // match being the same place shows that one line was logged for all of them.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find(test::folder_in_the_way_text()), std::string::npos) << log;
    EXPECT_EQ(platform.voice().texts->lock()->size(), 3u);
}

// A worker may outlive its recording. Ending a token does not yet take away its right to the
// buffers; the next token does. After that, cutting, draining and appending with the old token
// change nothing, so late text cannot get into the new session.
TEST(Session, TheWorkerOfAnEndedRecordingLeavesTheNextOnesBuffersAlone) {
    test::DictationPlatform platform;
    ASSERT_TRUE(ensure_recognizer(platform.the_app(), *platform.voice().recognizer).ok());
    auto& voice = platform.voice();
    auto old = RecordingToken::next(voice.newest_recording);
    old->end();
    // Until a later recording starts, its last pass still counts.
    *voice.chunks->lock() = {constant(100, 0.1f)};
    drain_chunks(platform.the_app(), voice, old.get());
    EXPECT_EQ(*voice.texts->lock(), std::vector<std::string>{"text"});
    EXPECT_EQ(test::read_text(platform.session_file), "text ");

    auto next = RecordingToken::next(voice.newest_recording);
    reset_session_buffers(voice);
    // Clears what the old worker was still allowed to write, so that a file found further down
    // could only come from its late calls.
    remove_session_file(platform.the_app());
    *voice.samples->lock() = constant(200000, 0.0f);
    *voice.chunks->lock() = {constant(100, 0.1f)};
    // 200000 silent samples would be cut at once, so false is due to the outdated token and not to
    // the sound.
    EXPECT_FALSE(cut_chunk(voice, old.get()));
    drain_chunks(platform.the_app(), voice, old.get());
    append_session_text(platform.the_app(), "late", *old);
    EXPECT_EQ(voice.samples->lock()->size(), 200000u);
    EXPECT_EQ(voice.chunks->lock()->size(), 1u);
    EXPECT_TRUE(voice.texts->lock()->empty());
    EXPECT_FALSE(std::filesystem::exists(platform.session_file));
    EXPECT_EQ(platform.framework.events_named("progress"), std::vector<std::string>{"1"});
    // The newest recording's own pass goes on as before.
    EXPECT_TRUE(cut_chunk(voice, next.get()));
    drain_chunks(platform.the_app(), voice, next.get());
    // Two texts: one from the chunk that was already queued and one from the chunk just cut.
    EXPECT_EQ(*voice.texts->lock(), (std::vector<std::string>{"text", "text"}));
}

TEST(Session, NoSessionPathMeansNoFile) {
    test::TestPlatform platform;
    append_session_text(platform.the_app(), "text");
    EXPECT_FALSE(std::filesystem::exists(platform.dir / "data"));
}

TEST(Session, APartialDecodesOnlyTheLatestSixSeconds) {
    test::DictationPlatform platform;
    platform.recognize_with([](std::span<const float>) { return std::string("so far"); });
    start_recording(platform.the_app());
    {
        // Written after the start, because a start empties the buffers. The lock is released at
        // the end of the block; holding it during the wait would keep the worker from reading the
        // samples.
        auto lock = platform.voice().samples->lock();
        *lock = constant(100000, 0.3f);
    }
    ASSERT_TRUE(
        test::wait_until([&] { return !platform.framework.events_named("partial").empty(); }));
    EXPECT_EQ(platform.framework.events_named("partial").front(), "\"so far\"");
    // 6 * 16000 = 96000 of the 100000 samples. The signal is even and shorter than 8 s, so the
    // worker does not cut a chunk that would be decoded first.
    EXPECT_EQ(platform.recognizers.decoded_lengths().front(), 96000u);
    stop_recording(platform.the_app());
}

TEST(Session, ARecordingOfLessThanHalfASecondGivesNoPartial) {
    test::DictationPlatform platform;
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    ASSERT_TRUE(platform.audio.feed(test::tone(0.4, 0.3f, 48000, 2), 2, 48000));
    // Let the worker make several passes over the 6400 samples.
    auto passes_over = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    // Used as a plain delay of 900 ms, which is why its result is not checked.
    test::wait_until([&] { return std::chrono::steady_clock::now() > passes_over; });
    stop_recording(platform.the_app());
    // Waits for the end of the transcription, whichever way it ends, since the test is about
    // partial texts alone.
    ASSERT_TRUE(test::wait_until([&] {
        return platform.has_event("empty", "null") || platform.has_event("typed", "\"text\"");
    }));
    EXPECT_TRUE(platform.framework.events_named("partial").empty());
}

TEST(Session, AfterACaptureFailureQueuedChunksAreStillRecognised) {
    test::DictationPlatform platform;
    platform.recognize_with([](std::span<const float> s) {
        return s.size() == 194400 ? std::string("kept words") : std::string();
    });
    // Chunks cut but not recognised yet when the capture fails.
    start_recording(platform.the_app());
    ASSERT_TRUE(test::wait_until([&] { return platform.audio.stream_alive(); }));
    {
        // The worker needs this lock to recognise, so the chunk is certain to be unrecognised when
        // the stream fails. The lock on the queue is given back before that, and the one on the
        // recogniser at the end of the block, so the worker can then finish.
        auto lock = platform.voice().recognizer->lock();  // holds the worker off
        {
            auto chunks = platform.voice().chunks->lock();
            chunks->push_back(constant(194400, 0.3f));
        }
        ASSERT_TRUE(platform.audio.fail_stream("gone"));
    }
    ASSERT_TRUE(wait_for_dictation_threads(std::chrono::seconds(20)));
    EXPECT_EQ(test::read_text(platform.session_file), "kept words ");
    EXPECT_EQ(platform.framework.events_named("progress"), std::vector<std::string>{"1"});
    // The words are saved for recovery but not typed: a failed capture does not lead to a
    // delivery.
    EXPECT_TRUE(platform.framework.events_named("typed").empty());
    EXPECT_FALSE(platform.voice().transcribing->load());
}

}  // namespace
}  // namespace quillmar
