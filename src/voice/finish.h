#pragma once
// Finishing a dictation: recognise what the session worker did not, join
// the texts, and deliver the result into the focused application by
// clipboard paste or key input. Text that cannot be delivered is saved.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/system.h"
#include "shell/app_state.h"
#include "shell/ui_message.h"
#include "util/result.h"
#include "util/threads.h"

namespace quillmar {

class App;

// Samples at 16 kHz.
inline constexpr std::size_t least_rest = 3'200;            // 0.2 s
inline constexpr std::size_t longest_block = 960'000;       // 60 s
inline constexpr std::size_t block_search_first = 624'000;  // 39 s after the block start
// The first window start beyond 815 520 (50.97 s).
inline constexpr std::size_t block_search_last = 815'680;
inline constexpr std::size_t least_block = 16'000;  // 1 s

inline constexpr int settle_polls = 15;
inline constexpr std::chrono::milliseconds settle_interval{10};
inline constexpr int modifier_waits = 80;
inline constexpr std::chrono::milliseconds modifier_interval{5};
inline constexpr std::size_t paste_above_units = 300;
inline constexpr std::chrono::milliseconds paste_pause{120};

inline constexpr const char* undelivered_file_name = "text-not-delivered.txt";

struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Block&) const = default;
};

// The rest in blocks of at most 60 s, each cut at the quietest 20 ms
// between 39 s and 51 s after its start.
std::vector<Block> split_blocks(std::span<const float> samples);

// Waits until the capture stopped appending; answers the number of polls.
int settle_samples(SampleBuffer& samples, const Sleeper& sleep = sleep_for_real);

// Steps before delivery: queued chunks, the rest in blocks, and the joined,
// trimmed text of the whole dictation. Fails with "error.recognizerMissing".
Result<std::string, UiMessage> recognize_remaining(App& app, VoiceState& voice);

// Waits while a modifier key is held, at most 80 times 5 ms; answers the
// number of waits.
int wait_for_modifiers(System& system, const Sleeper& sleep = sleep_for_real);
// Key down and key up of each UTF-16 unit, in text order.
std::vector<KeyInput> typing_inputs(std::u16string_view units);
// Ctrl down, V down, V up, Ctrl up.
std::vector<KeyInput> paste_inputs();
// Delivers the text (pasted above 300 UTF-16 units where the host pastes);
// answers the delivery error when it was refused.
std::optional<UiMessage> deliver_text(App& app, const std::string& text,
                                      const Sleeper& sleep = sleep_for_real);

// [error, "error.textSaved" {path}] or [error, "error.textNotSaved"].
std::vector<UiMessage> save_undelivered_text(App& app, const std::string& text,
                                             const UiMessage& error);

// Thread body, one per stopped recording. Given the recording, it first
// waits for that recording's session worker to end, and takes its text.
void finish_dictation(App& app, std::shared_ptr<VoiceState> voice,
                      std::shared_ptr<RecordingToken> recording = nullptr);

}  // namespace quillmar
