#pragma once
// Live chunking while a recording runs: the session worker cuts long audio
// at quiet points, recognises each chunk at once, keeps its text for the
// final result and in the session-recovery file, and shows partial text of
// the latest seconds.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/app_state.h"

namespace quillmar {

class App;

// Samples at 16 kHz.
inline constexpr std::size_t least_cut_length = 24'000;     // 1.5 s
inline constexpr std::size_t long_audio_length = 640'000;   // 40 s
inline constexpr std::size_t quiet_search_first = 544'000;  // 34 s
inline constexpr std::size_t quiet_search_last = 639'680;   // 39.98 s
inline constexpr std::size_t quiet_step = 160;              // 10 ms
inline constexpr std::size_t quiet_window = 320;            // 20 ms
inline constexpr std::size_t pause_test_from = 128'000;     // 8 s
inline constexpr std::size_t pause_window = 11'200;         // 0.7 s
inline constexpr double pause_rms = 0.015;
inline constexpr std::size_t pause_cut_back = 5'600;   // 0.35 s
inline constexpr std::size_t partial_window = 96'000;  // 6 s
inline constexpr std::size_t partial_least = 8'000;    // 0.5 s

inline constexpr std::chrono::milliseconds worker_tick{250};
inline constexpr std::chrono::milliseconds partial_least_interval{700};

// Energy (sum of squares) of `length` samples from `start`.
double window_energy(std::span<const float> samples, std::size_t start, std::size_t length);
// Start of the quietest `quiet_window` among the starts first, first + step,
// ... up to and including last; the first one wins a tie.
std::size_t quietest_window(std::span<const float> samples, std::size_t first, std::size_t last);
// Where the worker cuts a buffer of these samples, or none.
std::optional<std::size_t> find_cut_point(std::span<const float> samples);

// Moves the samples before the cut point, as one chunk, to the back of the
// queue. Answers whether it cut. Given a recording, it cuts only while no
// later recording has started.
bool cut_chunk(VoiceState& voice, const RecordingToken* recording = nullptr);

// Thread body while its recording goes on, then one last drain; the
// finishing thread waits for that.
void session_worker(App& app, std::shared_ptr<VoiceState> voice,
                    std::shared_ptr<RecordingToken> recording);
enum class ChunkProgress { emit, quiet };
// Recognises every queued chunk in order and keeps each text (in the
// session file too); with `emit`, sends "progress" with the number of texts
// after each chunk. Given a recording, it stops once a later recording has
// started, and keeps no text after that. False when no recogniser is
// loaded: the chunk it took then is dropped and the rest stays queued.
bool recognize_chunks(App& app, VoiceState& voice, ChunkProgress progress,
                      const RecordingToken* recording = nullptr);
// The worker's drain: recognize_chunks with progress events.
void drain_chunks(App& app, VoiceState& voice, const RecordingToken* recording = nullptr);
// append_session_text for a text of this recording: nothing once a later
// recording has started (its start has deleted the file).
void append_session_text(App& app, const std::string& text, const RecordingToken& recording);

}  // namespace quillmar
