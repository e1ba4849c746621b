// The recogniser library's result JSON as decode_samples reads it: any answer
// gives a text (empty when unreadable) that is valid UTF-8 and trimmed.
#include "fuzz_check.h"
#include "util/unicode.h"
#include "util/utf.h"
#include "voice/recognizer.h"

namespace {

class AnswerRecognizer : public quillmar::Recognizer {
public:
    explicit AnswerRecognizer(std::string_view answer) : answer_(answer) {}
    std::optional<std::string> recognize_json(std::span<const float>) override {
        return std::string(answer_);
    }

private:
    std::string_view answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnswerRecognizer recognizer(quillmar::fuzz::as_text(data, size));
    const float samples[16] = {};
    std::string text = quillmar::decode_samples(recognizer, samples);
    FUZZ_REQUIRE(quillmar::is_valid_utf8(text));
    if (!text.empty()) {
        auto chars = quillmar::utf8_to_utf32_lossy(text);
        FUZZ_REQUIRE(!quillmar::is_unicode_white_space(chars.front()) &&
                     !quillmar::is_unicode_white_space(chars.back()));
    }
    return 0;
}
