#include "voice/session.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "shell/app.h"
#include "shell/events.h"
#include "shell/log.h"
#include "util/io.h"
#include "util/json.h"
#include "util/text.h"
#include "voice/recognizer.h"

namespace quillmar {

namespace {

std::atomic<bool> session_write_failed{false};

using Clock = std::chrono::steady_clock;

}  // namespace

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
        std::size_t cut =
            quietest_window(samples, quiet_search_first, quiet_search_last) + quiet_window / 2;
        return std::clamp(cut, least_cut_length, n);
    }
    if (n >= pause_test_from) {
        double rms = std::sqrt(window_energy(samples, n - pause_window, pause_window) /
                               static_cast<double>(pause_window));
        if (rms < pause_rms) return n - pause_cut_back;
    }
    return std::nullopt;
}

bool cut_chunk(VoiceState& voice) {
    std::vector<float> chunk;
    {
        std::lock_guard lock(voice.samples->mutex);
        auto& buffer = voice.samples->value;
        auto cut = find_cut_point(buffer);
        if (!cut) return false;
        auto end = buffer.begin() + static_cast<std::ptrdiff_t>(*cut);
        chunk.assign(buffer.begin(), end);
        buffer.erase(buffer.begin(), end);
    }
    std::lock_guard lock(voice.chunks->mutex);
    voice.chunks->value.push_back(std::move(chunk));
    return true;
}

void report_session_write_failure(const fs::path& path, const std::string& error) {
    if (session_write_failed.exchange(true)) return;
    append_log(fill("session recovery stopped writing to {}: {}", {path_text(path), error}));
}

void reset_session_write_failure_for_tests() {
    session_write_failed.store(false);
}

void append_session_text(App& app, const std::string& text) {
    const fs::path* path = app.paths.session_file.get();
    if (!path) return;
    auto written = append_file(*path, text + " ");
    if (!written) report_session_write_failure(*path, written.error().text);
}

void drain_chunks(App& app, VoiceState& voice) {
    for (;;) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(voice.chunks->mutex);
            if (voice.chunks->value.empty()) return;
            chunk = std::move(voice.chunks->value.front());
            voice.chunks->value.pop_front();
        }
        std::string text;
        {
            std::lock_guard lock(voice.recognizer->mutex);
            if (!voice.recognizer->value) return;  // the chunk is dropped
            text = decode_samples(*voice.recognizer->value, chunk);
        }
        if (!text.empty()) append_session_text(app, text);
        std::size_t count;
        {
            std::lock_guard lock(voice.texts->mutex);
            if (!text.empty()) voice.texts->value.push_back(std::move(text));
            count = voice.texts->value.size();
        }
        app.emit(events::progress, to_text(static_cast<std::uint64_t>(count)));
    }
}

namespace {

bool queue_empty(VoiceState& voice) {
    std::lock_guard lock(voice.chunks->mutex);
    return voice.chunks->value.empty();
}

// Copies only what a partial decodes: the latest seconds.
std::optional<std::vector<float>> partial_samples(VoiceState& voice) {
    std::lock_guard lock(voice.samples->mutex);
    const auto& buffer = voice.samples->value;
    if (buffer.size() < partial_least) return std::nullopt;
    std::size_t take = std::min(buffer.size(), partial_window);
    return std::vector<float>(buffer.end() - static_cast<std::ptrdiff_t>(take), buffer.end());
}

// Answers when the next partial is due.
Clock::time_point emit_partial(App& app, VoiceState& voice) {
    auto samples = partial_samples(voice);
    if (!samples) return Clock::now() + partial_least_interval;
    auto began = Clock::now();
    std::string text;
    {
        std::lock_guard lock(voice.recognizer->mutex);
        if (voice.recognizer->value) text = decode_samples(*voice.recognizer->value, *samples);
    }
    if (!text.empty()) app.emit(events::partial, json_quote(text));
    auto now = Clock::now();
    auto spent = std::chrono::duration_cast<Clock::duration>(2 * (now - began));
    return now + std::max<Clock::duration>(partial_least_interval, spent);
}

}  // namespace

void session_worker(App& app, std::shared_ptr<VoiceState> voice) {
    auto partial_due = Clock::now();
    while (voice->recording->load()) {
        cut_chunk(*voice);
        drain_chunks(app, *voice);
        if (Clock::now() >= partial_due && queue_empty(*voice))
            partial_due = emit_partial(app, *voice);
        std::this_thread::sleep_for(worker_tick);
    }
    drain_chunks(app, *voice);
}

}  // namespace quillmar
