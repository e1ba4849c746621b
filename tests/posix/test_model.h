#pragma once
// The small generated speech model (scripts/make_test_model.py): it decodes
// any input of at least 100 feature frames (15 920 samples) to "hello world"
// and shorter input to the empty text.

#include <filesystem>

namespace quillmar::test {

inline constexpr const char* test_model_text = "hello world";

// A folder holding "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", generated
// once per test process; treat it as read-only.
const std::filesystem::path& test_model_root();

// A fresh copy of the model folder inside `root` (created), free to damage.
// Answers the model folder.
std::filesystem::path copy_test_model(const std::filesystem::path& root);

}  // namespace quillmar::test
