#pragma once
// The state shared by the dictation threads. Each buffer has its own lock,
// held for one buffer operation only; no code holds two of them at once, nor
// a buffer lock together with the recogniser lock.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui_message.h"
#include "voice/speech_recognizer.h"

namespace quillmar {

template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

using SampleBuffer = Guarded<std::vector<float>>;
using ChunkQueue = Guarded<std::deque<std::vector<float>>>;
using TextList = Guarded<std::vector<std::string>>;
// Held for a whole load or decode.
using RecognizerSlot = Guarded<std::unique_ptr<Recognizer>>;
using Flag = std::atomic<bool>;

struct VoiceState {
    std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
    std::shared_ptr<ChunkQueue> chunks = std::make_shared<ChunkQueue>();
    std::shared_ptr<TextList> texts = std::make_shared<TextList>();
    std::shared_ptr<Flag> recording = std::make_shared<Flag>(false);
    std::shared_ptr<Flag> transcribing = std::make_shared<Flag>(false);
    std::shared_ptr<RecognizerSlot> recognizer = std::make_shared<RecognizerSlot>();
};

struct AppState {
    std::shared_ptr<VoiceState> voice = std::make_shared<VoiceState>();
    // Outcome of the last shortcut registration: empty after a success.
    Guarded<std::optional<UiMessage>> shortcut_error;
};

}  // namespace quillmar
