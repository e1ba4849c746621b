#pragma once
// Loading the one recogniser of the process into the recogniser slot, and
// turning 16 kHz mono samples into text.

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_state.h"
#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;

// Fills the slot once per process, holding its lock throughout. Fails with
// "error.modelNotFound" (param "path") when the folder is missing, or
// "error.modelLoadFailed" when the library refuses the model.
Result<void, UiMessage> ensure_recognizer(App& app, RecognizerSlot& slot);

// Body of the recogniser-load thread: the failure only reaches the log.
void preload_recognizer(App& app, VoiceState& voice);

// The caller holds the recogniser lock for the whole call. Every failure
// gives the empty text.
std::string decode_samples(Recognizer& recognizer, const float* samples, std::size_t count);

// The trimmed "text" of a result JSON, or the empty text when it does not
// read as a result.
std::string recognized_text(std::string_view result_json);

}  // namespace quillmar
