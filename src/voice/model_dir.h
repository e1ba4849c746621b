#pragma once
// Where the speech model lives: the folder search, the managed folder and the
// test of a complete model folder.

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmar {

class App;

inline constexpr const char* model_dir_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* model_encoder_file = "encoder.int8.onnx";
inline constexpr const char* model_decoder_file = "decoder.int8.onnx";
inline constexpr const char* model_joiner_file = "joiner.int8.onnx";
inline constexpr const char* model_tokens_file = "tokens.txt";
inline constexpr std::array<const char*, 4> model_files = {model_encoder_file, model_decoder_file,
                                                           model_joiner_file, model_tokens_file};

// The folders that may hold the model folder, in search order.
std::vector<std::filesystem::path> model_search_roots(App& app);

// Each of the four files exists in `dir` as a file (links followed; not a
// directory). Stops at the first that fails.
bool model_dir_complete(const std::filesystem::path& dir);

// The first complete model folder of the search, or none.
std::optional<std::filesystem::path> find_model_dir(App& app);

// The folder the model download fills.
std::filesystem::path default_model_dir(App& app);

}  // namespace quillmar
