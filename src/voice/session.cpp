/*
 * Turns the growing sample buffer of a live recording into text before the recording ends. Audio
 * moves from the sample buffer to the chunk queue, and from there through the recogniser into the
 * text list and the session file; partials decode a copy of the newest samples and are only
 * displayed. Later recordings reuse the same buffers, so a step that changes one for a given
 * recording first checks, under that buffer's lock, that its token is still the newest.
 */
#include "voice/session.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "shell/app.h"
#include "shell/events.h"
#include "stores/session_files.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "voice/recognizer.h"
#include "voice/recording.h"

namespace quillmar {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The caller must keep `start + length` within the samples; nothing is checked here.
double window_energy(std::span<const float> samples, std::size_t start, std::size_t length) {
    double sum = 0;
    for (std::size_t i = start; i < start + length; ++i) {
        double x = samples[i];
        sum += x * x;
    }
    return sum;
}

std::size_t quietest_window(std::span<const float> samples, std::size_t first, std::size_t last) {
    std::size_t best = first;
    double best_energy = window_energy(samples, first, quiet_window);
    // Windows overlap by half, 160 of 320 samples. With the constants of find_cut_point the last
    // start is 639,680, whose window ends exactly at 640,000, the least length for which this
    // search is called.
    for (std::size_t q = first + quiet_step; q <= last; q += quiet_step) {
        double energy = window_energy(samples, q, quiet_window);
        if (energy < best_energy) {
            best_energy = energy;
            best = q;
        }
    }
    return best;
}

std::optional<std::size_t> find_cut_point(std::span<const float> samples) {
    std::size_t n = samples.size();
    if (n < least_cut_length) return std::nullopt;
    if (n >= long_audio_length) {
        // The cut falls in the middle of the quiet window: a window starting at 600,000 cuts at
        // 600,160. This branch needs no real silence, so speech without pauses is still cut.
        std::size_t cut =
            quietest_window(samples, quiet_search_first, quiet_search_last) + quiet_window / 2;
        return std::clamp(cut, least_cut_length, n);
    }
    if (n >= pause_test_from) {
        double rms = std::sqrt(window_energy(samples, n - pause_window, pause_window) /
                               static_cast<double>(pause_window));
        // Half of the tested pause stays with the chunk and half begins the next one. With 128,000
        // samples and a quiet end the cut is at 122,400, leaving 5,600 in the buffer.
        if (rms < pause_rms) return n - pause_cut_back;
    }
    return std::nullopt;
}

namespace {

bool still_newest(const RecordingToken* recording) {
    return !recording || recording->newest();
}

}  // namespace

bool cut_chunk(VoiceState& voice, const RecordingToken* recording) {
    std::vector<float> chunk;
    {
        auto lock = voice.samples->lock();
        if (!still_newest(recording)) return false;
        auto& buffer = *lock;
        auto cut = find_cut_point(buffer);
        if (!cut) return false;
        auto end = buffer.begin() + static_cast<std::ptrdiff_t>(*cut);
        chunk.assign(buffer.begin(), end);
        buffer.erase(buffer.begin(), end);
    }
    // The sample lock is released by now, so the token is checked again. A start counts its new
    // token before it clears the queue, so a push that still passes the check is removed by the
    // reset that follows.
    auto lock = voice.chunks->lock();
    if (!still_newest(recording)) return false;  // the next recording's reset came between
    lock->push_back(std::move(chunk));
    return true;
}


void append_session_text(App& app, const std::string& text, const RecordingToken& recording) {
    append_session_text(app, text, [&recording] { return recording.newest(); });
}

bool recognize_chunks(App& app, VoiceState& voice, ChunkProgress progress,
                      const RecordingToken* recording) {
    for (;;) {
        std::vector<float> chunk;
        {
            auto lock = voice.chunks->lock();
            if (lock->empty() || !still_newest(recording)) return true;
            // The chunk is taken out and the queue unlocked before the slow decode, so the queue
            // stays available meanwhile.
            chunk = std::move(lock->front());
            lock->pop_front();
        }
        std::string text;
        {
            auto lock = voice.recognizer->lock();
            if (!*lock) return false;  // the chunk is dropped
            text = decode_samples(**lock, chunk);
        }
        if (!text.empty()) {
            if (recording)
                append_session_text(app, text, *recording);
            else
                append_session_text(app, text);
        }
        std::size_t count;
        {
            auto lock = voice.texts->lock();
            if (!still_newest(recording)) return true;  // the text of an ended recording
            if (!text.empty()) lock->push_back(std::move(text));
            // A chunk without text adds nothing but still reports progress: three chunks of which
            // the second is empty send 1, 1, 2.
            count = lock->size();
        }
        if (progress == ChunkProgress::emit)
            app.emit(events::progress, to_text(static_cast<std::uint64_t>(count)));
    }
}

void drain_chunks(App& app, VoiceState& voice, const RecordingToken* recording) {
    (void)recognize_chunks(app, voice, ChunkProgress::emit, recording);
}

namespace {

bool queue_empty(VoiceState& voice) {
    auto lock = voice.chunks->lock();
    return lock->empty();
}

// Copies only what a partial decodes: the latest seconds.
std::optional<std::vector<float>> partial_samples(VoiceState& voice, const RecordingToken& recording) {
    // Copying lets the decode run without this lock. Of 200,000 samples the last 96,000 are taken,
    // of 50,000 all.
    auto lock = voice.samples->lock();
    if (!recording.newest()) return std::nullopt;
    const auto& buffer = *lock;
    if (buffer.size() < partial_least) return std::nullopt;
    std::size_t take = std::min(buffer.size(), partial_window);
    return std::vector<float>(buffer.end() - static_cast<std::ptrdiff_t>(take), buffer.end());
}

// Answers when the next partial is due.
Clock::time_point emit_partial(App& app, VoiceState& voice, const RecordingToken& recording) {
    auto samples = partial_samples(voice, recording);
    if (!samples) return Clock::now() + partial_least_interval;
    auto began = Clock::now();
    std::string text;
    {
        auto lock = voice.recognizer->lock();
        if (*lock) text = decode_samples(**lock, *samples);
    }
    // Tests live() and not newest(), so a partial whose decode outlasts the stop is not shown.
    if (!text.empty() && recording.live()) app.emit(events::partial, json_quote(text));
    auto now = Clock::now();
    // The pause is twice the time spent, waiting for the recogniser included, so partials use at
    // most about a third of the time. After 500 ms the next is due in 1,000 ms; after 100 ms the
    // floor of 700 ms applies.
    auto spent = std::chrono::duration_cast<Clock::duration>(2 * (now - began));
    return now + std::max<Clock::duration>(partial_least_interval, spent);
}

}  // namespace

void session_worker(App& app, std::shared_ptr<VoiceState> voice,
                    std::shared_ptr<RecordingToken> recording) {
    // Reports the worker as done from a destructor, so the report comes after the last drain
    // below.
    struct Done {
        RecordingToken& recording;
        ~Done() { recording.worker_done(); }
    } done{*recording};
    auto partial_due = Clock::now();
    while (recording_goes_on(*voice->recording, *recording)) {
        cut_chunk(*voice, recording.get());
        drain_chunks(app, *voice, recording.get());
        // Queued chunks go first, as their text is kept and a partial's is not.
        if (Clock::now() >= partial_due && queue_empty(*voice))
            partial_due = emit_partial(app, *voice, *recording);
        recording->wait_while_live(worker_tick);  // a stop ends the tick at once
    }
    // Recognises chunks still queued when the loop ended; samples not yet cut stay in the buffer.
    drain_chunks(app, *voice, recording.get());
}

}  // namespace quillmar
