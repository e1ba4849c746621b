/*
 * Turns a stopped recording into text in the focused application. finish_dictation drives the
 * steps in a fixed order: wait for the worker, let the samples settle, recognise what is left,
 * clear the session, then deliver. Recognition works on the shared VoiceState, whose buffers are
 * guarded by their own locks. Delivery pastes or types, and a refused text is written to a file
 * beside the session file. The outcome is announced through app events, and the overlay is
 * refreshed last.
 */
#include "voice/finish.h"

#include "shell/app.h"
#include "shell/events.h"
#include "stores/session_files.h"
#include "util/io.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/utf.h"
#include "voice/recognizer.h"
#include "voice/recording.h"
#include "voice/session.h"

namespace quillmar {

namespace {

using Clock = std::chrono::steady_clock;

UiMessage recognizer_missing() {
    return UiMessage("error.recognizerMissing");
}

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ' ';
        out += texts[i];
    }
    return out;
}

// What was never cut, in blocks the model copes with.
Result<void, UiMessage> recognize_rest(App& app, VoiceState& voice) {
    std::vector<float> rest;
    {
        auto lock = voice.samples->lock();
        // Works on a copy, so the sample lock is not held through the slow recognition.
        rest = *lock;
    }
    // Less than 0.2 s of sound is dropped without an error.
    if (rest.size() < least_rest) return {};
    std::vector<std::string> parts;
    {
        // The recognizer stays locked for the whole run of blocks, so it cannot be taken away
        // between two of them.
        auto lock = voice.recognizer->lock();
        if (!*lock) return fail(recognizer_missing());
        auto blocks = split_blocks(rest);
        if (blocks.size() > 1) {
            double seconds = static_cast<double>(rest.size()) / 16000.0;
            append_log(fill("recording of {}s split into {} blocks so the model does not blow up",
                            {fixed_text(seconds, 0), to_text(blocks.size())}));
        }
        std::span<const float> all(rest);
        for (const auto& block : blocks) {
            auto text = decode_samples(**lock, all.subspan(block.begin, block.end - block.begin));
            if (!text.empty()) parts.push_back(std::move(text));
        }
    }
    std::string text = join(parts);
    if (text.empty()) return {};
    // The session file gets the text as well as the list, so it also holds what was recognised at
    // this late stage.
    append_session_text(app, text);
    auto lock = voice.texts->lock();
    lock->push_back(std::move(text));
    return {};
}

std::optional<UiMessage> type_text(App& app, const std::string& text) {
    auto inputs = typing_inputs(utf8_to_utf16(text));
    std::uint32_t accepted = app.system().send_key_inputs(inputs);
    // This test comes first so that an empty text, with 0 of 0 events accepted, counts as success
    // and not as a failure to type.
    if (accepted == inputs.size()) return std::nullopt;
    if (accepted == 0) {
        UiMessage error("error.typeFailed");
        append_log("failed to type: " + ui_message_debug(error));
        return error;
    }
    append_log(fill("partial send: {}/{} events accepted \u2014 likely UIPI block",
                    {to_text(accepted), to_text(static_cast<std::uint64_t>(inputs.size()))}));
    return UiMessage("error.uipiPartial");
}

bool paste_text(App& app, const std::string& text, const Sleeper& sleep) {
    if (!app.system().set_clipboard_text(text)) return false;
    auto inputs = paste_inputs();
    // Only a paste of which no event was accepted is reported as failed; the caller then types the
    // text instead.
    if (app.system().send_key_inputs(inputs) == 0) return false;
    // The target reads the clipboard some time after the keys arrive, so delivery is not reported
    // as done at once.
    sleep(paste_pause);
    return true;
}

}  // namespace

std::vector<Block> split_blocks(std::span<const float> samples) {
    std::vector<Block> blocks;
    std::size_t length = samples.size();
    std::size_t start = 0;
    while (length - start > longest_block) {
        // With 1,600,000 samples (100 s) the first search covers window starts from 624,000 to
        // about 815,680. If the quietest is at 700,000 and the window is 320 samples long, the cut
        // falls in its middle at 700,160. The remaining 899,840 samples fit into one last block.
        std::size_t quiet =
            quietest_window(samples, start + block_search_first, start + block_search_last);
        std::size_t cut =
            std::clamp(quiet + quiet_window / 2, start + least_block, start + longest_block);
        std::size_t end = std::min(cut, length);
        blocks.push_back({start, end});
        if (end == length) return blocks;
        start = end;
    }
    // Empty input reaches this point with start equal to length and yields no block.
    if (start < length) blocks.push_back({start, length});
    return blocks;
}

int settle_samples(SampleBuffer& samples, const Sleeper& sleep) {
    std::optional<std::size_t> previous;
    int steady = 0;
    for (int poll = 1; poll <= settle_polls; ++poll) {
        sleep(settle_interval);
        std::size_t length;
        {
            auto lock = samples.lock();
            length = lock->size();
        }
        // Two repeats of the same length are needed, so three polls (30 ms) is the earliest end.
        // Growth in between starts the count again, and after 15 polls the wait ends regardless.
        steady = (previous && *previous == length) ? steady + 1 : 0;
        previous = length;
        if (steady == 2) return poll;
    }
    return settle_polls;
}

// The order matters: the queued chunks were spoken before the uncut rest, and the texts are joined
// in the order they were added.
Result<std::string, UiMessage> recognize_remaining(App& app, VoiceState& voice) {
    // First the chunks the worker cut but did not recognise yet.
    if (!recognize_chunks(app, voice, ChunkProgress::quiet)) return fail(recognizer_missing());
    if (auto rest = recognize_rest(app, voice); !rest) return fail(rest.error());
    auto lock = voice.texts->lock();
    return trim_unicode_space(join(*lock));
}

int wait_for_modifiers(System& system, const Sleeper& sleep) {
    static constexpr ModifierKey keys[] = {ModifierKey::control, ModifierKey::alt,
                                           ModifierKey::shift, ModifierKey::left_super,
                                           ModifierKey::right_super};
    int waits = 0;
    // A modifier the user still holds would combine with the injected keys. After 80 waits (400
    // ms) delivery goes ahead even if one is still down.
    while (waits < modifier_waits) {
        bool held = false;
        for (auto key : keys) held = held || system.is_key_down(key);
        if (!held) break;
        sleep(modifier_interval);
        ++waits;
    }
    return waits;
}

std::vector<KeyInput> typing_inputs(std::u16string_view units) {
    std::vector<KeyInput> inputs;
    inputs.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // A character beyond U+FFFF is sent as its two surrogates, each with its own down and up,
        // so it makes four events.
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), false});
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), true});
    }
    return inputs;
}

std::vector<KeyInput> paste_inputs() {
    constexpr std::uint16_t control = 0x11, v = 0x56;
    return {{KeyInput::Kind::virtual_key, control, false},
            {KeyInput::Kind::virtual_key, v, false},
            {KeyInput::Kind::virtual_key, v, true},
            {KeyInput::Kind::virtual_key, control, true}};
}

std::optional<UiMessage> deliver_text(App& app, const std::string& text, const Sleeper& sleep) {
    wait_for_modifiers(app.system(), sleep);
    // Measured in UTF-16 units because typing costs two events for each: 300 units are still typed
    // as 600 events, 301 are pasted where the host allows it.
    if (utf16_length(text) > paste_above_units && app.system().pastes_long_text()) {
        if (paste_text(app, text, sleep)) return std::nullopt;
        append_log("clipboard paste failed, falling back to SendInput");
    }
    return type_text(app, text);
}

std::vector<UiMessage> save_undelivered_text(App& app, const std::string& text,
                                             const UiMessage& error) {
    const fs::path* session = app.paths.session_file.get();
    // Without a session file there is no folder to save into, so the user is told that the text
    // was not kept.
    if (!session) return {error, UiMessage("error.textNotSaved")};
    fs::path file = session->parent_path() / undelivered_file_name;
    // The text goes through a temporary name beside the target. A later undelivered text takes the
    // place of an earlier one.
    auto written = replace_file(file, with_extension(file, "txt.tmp"), text);
    if (!written) {
        append_log("could not save the undelivered text: " + written.error().text);
        return {error, UiMessage("error.textNotSaved")};
    }
    return {error, ui_message_with_path(UiMessage("error.textSaved"), file)};
}

void finish_dictation(App& app, std::shared_ptr<VoiceState> voice,
                      std::shared_ptr<RecordingToken> recording) {
    auto started = Clock::now();
    voice->transcribing->exchange(true);
    // The worker may be recognising a chunk right now: its text belongs to
    // this dictation, and it goes into the session file before that is
    // deleted below. The stop has woken it; it ends after that pass.
    if (recording) recording->wait_for_worker();
    // Must precede recognition, since the stream may still append the last packets after the stop,
    // and the rest is copied only once.
    settle_samples(*voice->samples);

    auto text = recognize_remaining(app, *voice);
    // Cleared only on success: after a failure the session file and buffers are left as they are.
    // An empty text is a success too.
    if (text) {
        remove_session_file(app);
        reset_session_buffers(*voice);
    }
    // Reset before delivery, so the transcribing state covers recognition but not the typing or
    // pasting.
    voice->transcribing->exchange(false);
    app.emit(events::transcribing, "false");

    if (!text) {
        append_log("transcription failed: " + ui_message_debug(text.error()));
        emit_error(app, {text.error()});
    } else if (text->empty()) {
        append_log("empty transcription in " + duration_text(Clock::now() - started));
        app.emit(events::empty, "null");
    } else {
        append_log(fill("transcribed in {} ({} characters)",
                        {duration_text(Clock::now() - started),
                         to_text(static_cast<std::uint64_t>(char_count(*text)))}));
        if (auto refused = deliver_text(app, *text)) {
            // The session file is already gone here, so this saved copy is what remains of a
            // refused text. It holds the whole text, even if part of it was typed.
            emit_error(app, save_undelivered_text(app, *text, *refused));
        } else {
            auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // The hook is optional and gets the time from the start of finishing, including
            // delivery. It runs before the typed event is sent.
            if (app.hooks.dictation_delivered)
                app.hooks.dictation_delivered(
                    *text, static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count())));
            app.emit(events::typed, json_quote(*text));
        }
    }
    refresh_overlay(app);
}

}  // namespace quillmar
