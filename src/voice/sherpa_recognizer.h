#pragma once
// The recogniser on sherpa-onnx: the configuration the program sets, the
// recogniser itself, and a loader that first tries each model folder in a
// child process, because this version of the library ends the whole process
// (exit(-1), or an uncaught exception) on damaged or mismatched model content
// instead of refusing it, at load time and at the first decode.

#include <filesystem>
#include <memory>
#include <string>

#include "ports/speech_recognizer.h"
#include "ports/system.h"
#include "util/result.h"
#include "voice/sherpa_onnx_c_api.h"

namespace quillmar {

// The texts the configuration points at; they must outlive its use.
struct SherpaModelFiles {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;

    explicit SherpaModelFiles(const std::filesystem::path& model_dir);
};

// Everything zero or null (the library's defaults) except what the program
// sets: the NeMo transducer files, 4 threads, 16 kHz, 80 features, debug off.
SherpaOnnxOfflineRecognizerConfig sherpa_recognizer_config(const SherpaModelFiles& files);

class SherpaRecognizer : public Recognizer {
  public:
    explicit SherpaRecognizer(const SherpaOnnxOfflineRecognizer* handle) : handle_(handle) {}
    ~SherpaRecognizer() override;
    SherpaRecognizer(const SherpaRecognizer&) = delete;
    SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;

    std::optional<std::string> recognize_json(std::span<const float> samples) override;

  private:
    const SherpaOnnxOfflineRecognizer* handle_;
};

// Loads in this process, unguarded: null when the library refuses the files.
std::unique_ptr<SherpaRecognizer> load_sherpa_recognizer(const std::filesystem::path& model_dir);

// What the model-check program does: load the model and decode a second of
// silence. True when both came through.
bool check_model_dir(const std::filesystem::path& model_dir);

// The model-check program prints exactly this on success.
inline constexpr const char* model_check_passed_line = "model check passed\n";

// The model-check program beside the running executable.
Result<std::filesystem::path> model_check_program(System& system);

class SherpaRecognizerLoader : public RecognizerLoader {
  public:
    SherpaRecognizerLoader(System& system, std::filesystem::path check_program)
        : system_(system), check_program_(std::move(check_program)) {}

    // Null unless the model-check program passed the folder and the load in
    // this process then succeeded.
    std::unique_ptr<Recognizer> load(const std::filesystem::path& model_dir) override;

  private:
    System& system_;
    std::filesystem::path check_program_;
};

}  // namespace quillmar
