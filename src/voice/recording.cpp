/*
 * Drives a dictation from the shortcut or command to its end and keeps the overlay window in step.
 * A start loads the recogniser, makes a new token, clears the shared buffers and launches the
 * capture and session worker threads; a stop ends the token and hands it to the finishing thread.
 * The flags in the shared voice state say what is going on, while the token says which recording
 * it concerns.
 */
#include "voice/recording.h"

#include "shell/app.h"
#include "shell/events.h"
#include "stores/session_files.h"
#include "stores/settings.h"
#include "util/io.h"
#include "util/log.h"
#include "util/text.h"
#include "voice/capture.h"
#include "voice/dictation_threads.h"
#include "voice/finish.h"
#include "voice/recognizer.h"
#include "voice/session.h"

namespace quillmar {

namespace {

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

// Reached only through refresh_overlay, which runs it on the main thread. Flags and setting are
// read here and not when the refresh is requested, so a posted refresh applies the state at the
// time it runs.
void apply_overlay(App& app) {
    auto& voice = *app_state(app).voice;
    bool active = voice.recording->load() || voice.transcribing->load();
    bool show = read_settings(app).show_overlay;
    Framework& framework = app.framework();
    if (!framework.has_window(overlay_label)) return;
    if (active && show) {
        // Placed before it is shown, so the window does not appear in its old place and then jump.
        place_overlay(app);
        (void)framework.show_window(overlay_label);
        (void)framework.set_always_on_top(overlay_label, true);
    } else {
        (void)framework.hide_window(overlay_label);
    }
}

}  // namespace

// The locks are taken one after another, never nested, so no lock order arises here. Another
// thread can find the samples empty and old chunks still queued, which is why a start counts its
// new token first.
void reset_session_buffers(VoiceState& voice) {
    {
        auto lock = voice.samples->lock();
        lock->clear();  // keeps the capacity for the next recording
    }
    {
        auto lock = voice.chunks->lock();
        lock->clear();
    }
    {
        auto lock = voice.texts->lock();
        lock->clear();
    }
}

void start_recording(App& app) {
    Settings settings = read_settings(app);
    std::shared_ptr<VoiceState> voice = app_state(app).voice;
    // Going on would clear the buffers and remove the session file while the previous recording is
    // still being transcribed.
    if (voice->transcribing->load()) {
        append_log("shortcut ignored: previous transcription still running");
        return;
    }
    // A start during a running recording skips the setup and the threads, but still writes the log
    // line and sends "recording" true again.
    bool starting = !voice->recording->load();
    if (starting) {
        // Loading comes before any state changes, so a failure leaves buffers, session file and
        // flag as they were. The call blocks while a preload holds the slot's lock.
        auto loaded = ensure_recognizer(app, *voice->recognizer);
        if (!loaded) {
            append_log("failed to start recording: " + ui_message_debug(loaded.error()));
            emit_error(app, {loaded.error()});
            return;
        }
        // Counted before the reset: a thread of an earlier recording writes
        // nothing into the buffers from here on.
        voice->current = RecordingToken::next(voice->newest_recording);
        reset_session_buffers(*voice);
        remove_session_file(app);
        // Must be set before the threads start: session_worker leaves its loop as soon as it reads
        // this flag as false.
        voice->recording->exchange(true);
    }
    append_log(fill("recording started ({} mode)", {settings.hold_mode ? "hold" : "click"}));
    app.emit(events::recording, json_bool(true));
    // The threads start after the event: a capture that fails at once must
    // not have its "recording" false overtaken by this true.
    if (starting) {
        // The lambdas hold shared pointers of their own, so the token stays alive for its threads
        // after a later start replaces `voice->current`. `app` is held by reference and must
        // outlive them.
        spawn_or_panic(
            "capture",
            [&app, device = settings.device, recording = voice->recording, token = voice->current,
             samples = voice->samples] { start_capture(app, device, recording, token, samples); },
            spawn_dictation_thread);
        spawn_or_panic(
            "session-worker",
            [&app, voice, token = voice->current] { session_worker(app, voice, token); },
            spawn_dictation_thread);
    }
    refresh_overlay(app);
}

void stop_recording(App& app) {
    std::shared_ptr<VoiceState> voice = app_state(app).voice;
    // Ending the recording's own token decides between this stop and a
    // failing capture; the shared flag follows.
    std::shared_ptr<RecordingToken> recording = voice->current;
    bool ended_here = recording && recording->end();
    // The short circuit leaves the shared flag untouched when the token was not ended here. A
    // token is null before the first recording, so a stop at that point is only logged.
    if (!ended_here || !voice->recording->exchange(false)) {
        append_log("stop ignored: the recording had already been ended by another path");
        refresh_overlay(app);
        return;
    }
    // Set before the finishing thread exists, so a start that follows at once is already refused.
    // For a moment both flags read false, but apply_overlay cannot run in between, as it needs the
    // main thread this stop is running on.
    voice->transcribing->exchange(true);
    app.emit(events::recording, json_bool(false));
    app.emit(events::transcribing, json_bool(true));
    // The overlay stays shown; the finishing thread refreshes it at its end.
    spawn_or_panic(
        "finish", [&app, voice, recording] { finish_dictation(app, voice, recording); },
        spawn_dictation_thread);
}

void toggle_dictation(App& app) {
    if (app_state(app).voice->recording->load())
        stop_recording(app);
    else
        start_recording(app);
}

void on_shortcut(App& app, const Shortcut&, ShortcutState state) {
    Settings settings = read_settings(app);
    if (settings.hold_mode) {
        if (state == ShortcutState::pressed)
            start_recording(app);
        else
            stop_recording(app);
        return;
    }
    // Without this, the release of the same key press would toggle again and stop the recording
    // just started.
    if (state != ShortcutState::pressed) return;
    toggle_dictation(app);
}

void fail_recording(App& app, Flag& recording, RecordingToken& token, const UiMessage& message) {
    append_log("recording aborted: " + message.code);
    // Only the caller that ends the token clears the flag. A late failure of an old capture would
    // otherwise switch off the recording that came after it.
    if (token.end()) {
        recording.exchange(false);
        emit_error(app, {message});
        app.emit(events::recording, json_bool(false));
        refresh_overlay(app);
    } else if (token.newest()) {
        emit_error(app, {message});  // its stop has already told the pages the rest
    }
}

bool recording_goes_on(const Flag& recording, const RecordingToken& token) {
    // The shared flag first: when it reads set and the token still live,
    // the flag is this recording's (a later one sets it only after this
    // token has ended).
    return recording.load() && token.live();
}

void refresh_overlay(App& app) {
    Framework& framework = app.framework();
    if (framework.on_main_thread()) {
        apply_overlay(app);
        return;
    }
    (void)framework.post([&app] { apply_overlay(app); });
}

std::optional<Monitor> overlay_monitor(const std::optional<PhysicalPoint>& cursor,
                                       const std::vector<Monitor>& monitors,
                                       const std::optional<Monitor>& primary) {
    if (cursor) {
        for (const auto& m : monitors) {
            // The right and bottom edges are excluded, so neighbours do not both match: with
            // 1920-wide monitors at x 0 and 1920, a cursor at 1920 is on the second only.
            bool inside_x = cursor->x >= m.x && cursor->x < double(m.x) + m.width;
            bool inside_y = cursor->y >= m.y && cursor->y < double(m.y) + m.height;
            if (inside_x && inside_y) return m;
        }
    }
    return primary;
}

LogicalPoint overlay_position(const Monitor& m) {
    // Monitor bounds are physical pixels and the overlay size is logical, hence the division
    // before the two are mixed. A 3840 x 2160 monitor at 0,0 with scale 2 gives left (1920 - 460)
    // / 2 = 730 and top 1080 - 170 - 90 = 820.
    double s = m.scale;
    double left = m.x / s + (m.width / s - overlay_width) * 0.5;
    double top = m.y / s + m.height / s - overlay_height - overlay_bottom_gap;
    return {left, top};
}

void place_overlay(App& app) {
    Framework& framework = app.framework();
    std::optional<PhysicalPoint> cursor;
    if (auto position = framework.cursor_position()) cursor = *position;
    auto monitor = overlay_monitor(cursor, framework.monitors(), framework.primary_monitor());
    // With no monitor known, the overlay keeps its position.
    if (!monitor) return;
    LogicalPoint at = overlay_position(*monitor);
    (void)framework.set_window_position(overlay_label, at.x, at.y);
}

}  // namespace quillmar
