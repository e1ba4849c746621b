#pragma once
// The speech recogniser behind a thin interface, so that chunking and
// finishing run against a fake in tests and against sherpa-onnx in the
// program.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillmar {

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Recognises 16 kHz mono samples; answers the library's result JSON, or
    // none when the library gave no result.
    virtual std::optional<std::string> recognize_json(std::span<const float> samples) = 0;
};

class RecognizerLoader {
public:
    virtual ~RecognizerLoader() = default;
    // Loads the model of `model_dir`; null when the library refuses it.
    virtual std::unique_ptr<Recognizer> load(const std::filesystem::path& model_dir) = 0;
};

}  // namespace quillmar

