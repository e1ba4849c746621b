#pragma once
// Finding the model folder, loading the one recogniser of the process into
// its slot, and turning samples into text.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ports/speech_recognizer.h"
#include "shell/app_state.h"
#include "shell/ui_message.h"
#include "util/result.h"

namespace quillmar {

class App;

inline constexpr const char* model_folder_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* model_file_names[] = {"encoder.int8.onnx", "decoder.int8.onnx",
                                                   "joiner.int8.onnx", "tokens.txt"};

// The first complete model folder among the candidates, in search order.
std::optional<std::filesystem::path> find_model_dir(App& app);
// The managed folder the model service downloads into.
std::filesystem::path default_model_dir(App& app);
// Whether the folder holds the four model files.
bool model_dir_complete(const std::filesystem::path& model_dir);

// Loads the recogniser into the slot once; holds the slot's lock throughout.
Result<void, UiMessage> ensure_recognizer(App& app, RecognizerSlot& slot);
// Body of the recogniser-load thread after a successful model check.
void preload_recognizer(App& app, std::shared_ptr<VoiceState> voice);
// The trimmed text of the samples; the empty text on any failure. The caller
// holds the recogniser lock.
std::string decode_samples(Recognizer& recognizer, std::span<const float> samples);

}  // namespace quillmar
