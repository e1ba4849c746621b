/*
 * Loads a speech model into a shared slot on first need and reduces a decode result to trimmed
 * text. The slot is written only after the recogniser port has succeeded, so a failed load leaves
 * it empty and a later call tries again. Decoding passes the result JSON through a lossy UTF-8
 * conversion before it is parsed.
 */
#include "voice/recognition.h"

#include <array>
#include <mutex>
#include <span>
#include <system_error>

#include "shell/app.h"
#include "shell/log.h"
#include "util/json.h"
#include "util/text.h"
#include "util/utf.h"
#include "voice/model_dir.h"

namespace quillmar {

Result<void, UiMessage> ensure_recognizer(App& app, RecognizerSlot& slot) {
    // A second caller waits here while the first one loads, then returns at the filled slot
    // instead of loading the model again.
    std::lock_guard lock(slot.mutex);
    if (slot.value) return {};

    auto found = find_model_dir(app);
    fs::path dir = found ? *found : default_model_dir(app);

    std::error_code ec;
    auto status = fs::status(dir, ec);
    if (ec || !fs::exists(status)) {
        return fail(ui_message_with_path(UiMessage("error.modelNotFound"), dir));
    }

    auto recognizer = app.ports.recognizers.load(dir);
    if (!recognizer) return fail(UiMessage("error.modelLoadFailed"));
    slot.value = std::move(recognizer);
    return {};
}

void preload_recognizer(App& app, VoiceState& voice) {
    auto loaded = ensure_recognizer(app, *voice.recognizer);
    if (!loaded) append_log(fill("model preload failed: {}", {loaded.error().code}));
}

std::string recognized_text(std::string_view result_json) {
    static constexpr std::array<FieldSpec, 4> fields = {{
        {"text", FieldType::string, true},
        {"tokens", FieldType::string_array, true},
        {"timestamps", FieldType::f64_array, false},
        {"durations", FieldType::f64_array, false},
    }};
    auto node = parse_json(result_json);
    if (!node) return "";
    auto record = read_record(*node, "OfflineResult", fields);
    if (!record) return "";
    // Index 0 is the position of "text" in `fields`, so reordering that table changes what is
    // returned.
    return trim_unicode_space(record->string(0));
}

std::string decode_samples(Recognizer& recognizer, const float* samples, std::size_t count) {
    auto json = recognizer.recognize_json(std::span<const float>(samples, count));
    if (!json) return "";
    return recognized_text(utf8_lossy(*json));
}

}  // namespace quillmar
