/*
 * Lists the sound server's sources and records from one of them, passing the samples on as
 * interleaved floats. Each public call opens its own connection; the listing and default queries
 * drop it on return, while a capture stream takes it over and keeps it until destroyed. libpulse
 * answers on the loop's thread, so callers hold the loop's lock, start an operation and sleep
 * until a callback signals. A stream is first opened corked, then started; from there both
 * handlers run on the loop's thread.
 */
#include "pulse_audio.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "util/log.h"

namespace quillmar {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);

// A threaded main loop with a connected context. Every call into libpulse
// outside the loop's own thread happens under the loop's lock.
class PulseConnection {
public:
    // Setup is done step by step on a half-built object, and an early return leaves the cleanup to
    // the destructor, which checks what exists. The context is configured before the loop's thread
    // starts, so these first calls need no lock.
    static Result<std::unique_ptr<PulseConnection>> connect(const std::string& client_name) {
        std::unique_ptr<PulseConnection> pulse(new PulseConnection());
        pulse->loop_ = pa_threaded_mainloop_new();
        if (!pulse->loop_) return fail("A backend-specific error has occurred: no PulseAudio main loop");
        pa_threaded_mainloop_set_name(pulse->loop_, "audio capture");
        pulse->context_ =
            pa_context_new(pa_threaded_mainloop_get_api(pulse->loop_), client_name.c_str());
        if (!pulse->context_) return fail("A backend-specific error has occurred: no PulseAudio context");
        pa_context_set_state_callback(pulse->context_, &PulseConnection::on_context_state,
                                      pulse.get());
        // The flag keeps libpulse from starting a sound server of its own accord: with none
        // running, the connection fails.
        if (pa_context_connect(pulse->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(pulse->error_text());
        if (pa_threaded_mainloop_start(pulse->loop_) < 0)
            return fail("A backend-specific error has occurred: the PulseAudio loop did not start");
        pulse->running_ = true;

        // Declared after pulse, so a failed return releases the lock before the destructor stops
        // the loop; stopping it with the lock held would deadlock.
        Lock lock(*pulse);
        auto deadline = std::chrono::steady_clock::now() + connect_timeout;
        for (;;) {
            // The state is read before the first wait because the context may have become ready,
            // or failed, before the lock was taken, and that signal is not repeated.
            pa_context_state_t state = pa_context_get_state(pulse->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return fail(pulse->error_text());
            if (std::chrono::steady_clock::now() > deadline)
                return fail("A backend-specific error has occurred: the sound server did not answer");
            pulse->wait();
        }
        return pulse;
    }

    // Stopping the loop joins its thread, which is why the context can then be taken down without
    // the lock. The caller must not hold the lock, nor be on the loop's own thread.
    ~PulseConnection() {
        if (running_) pa_threaded_mainloop_stop(loop_);
        if (context_) {
            // Disconnecting changes the context's state, so the callback is removed first and is
            // not called during destruction.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    struct Lock {
        explicit Lock(PulseConnection& pulse) : loop(pulse.loop_) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    // Waits (lock held) until the operation has ended; false when the
    // connection broke meanwhile.
    bool finish(pa_operation* operation) {
        // libpulse returns null when it could not start the request; the reason is then in
        // error_text().
        if (!operation) return false;
        // A wake-up may come from an unrelated callback, as they all signal the same loop, so the
        // operation's state is tested again after each one.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                // Callers pass pointers to variables on their own stack. Cancelling makes sure
                // that the callback does not run later, when those variables are gone.
                pa_operation_cancel(operation);
                break;
            }
            wait();
        }
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    std::string error_text() const {
        return std::string("A backend-specific error has occurred: ") +
               pa_strerror(pa_context_errno(context_));
    }

    void wait() { pa_threaded_mainloop_wait(loop_); }
    // The zero means that the loop's thread does not wait for the woken thread to acknowledge the
    // signal.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    pa_context* context() { return context_; }
    pa_threaded_mainloop* loop() { return loop_; }

private:
    PulseConnection() = default;
    static void on_context_state(pa_context*, void* self) {
        static_cast<PulseConnection*>(self)->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
};

struct SourceEntry {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool monitor = false;
};

struct SourceQuery {
    PulseConnection* pulse;
    std::vector<SourceEntry> sources;
};

// Called on the loop's thread, once per source with eol 0 and then once more with a nonzero eol,
// positive at the end of the list and negative on an error. Only that last call wakes the waiting
// thread. The strings in info belong to libpulse and last only for the call, so they are copied.
void collect_source(pa_context*, const pa_source_info* info, int eol, void* data) noexcept {
    auto* query = static_cast<SourceQuery*>(data);
    if (eol == 0 && info) {
        SourceEntry entry;
        entry.name = info->name ? info->name : "";
        entry.description = info->description ? info->description : entry.name;
        entry.spec = info->sample_spec;
        // A monitor source carries what an output is playing and names that output here; a real
        // input has the invalid index.
        entry.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        query->sources.push_back(std::move(entry));
    }
    if (eol != 0) query->pulse->signal();
}

// A null by_name asks for all sources. An unknown name still completes the operation, but with no
// entries, so callers looking up one source must also check for an empty list.
Result<std::vector<SourceEntry>> query_sources(PulseConnection& pulse, const char* by_name) {
    SourceQuery query{&pulse, {}};
    PulseConnection::Lock lock(pulse);
    pa_operation* operation =
        by_name ? pa_context_get_source_info_by_name(pulse.context(), by_name, collect_source, &query)
                : pa_context_get_source_info_list(pulse.context(), collect_source, &query);
    if (!pulse.finish(operation)) return fail(pulse.error_text());
    return std::move(query.sources);
}

Result<std::string> default_source_name(PulseConnection& pulse) {
    struct Query {
        PulseConnection* pulse;
        std::string name;
    } query{&pulse, {}};
    PulseConnection::Lock lock(pulse);
    pa_operation* operation = pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* data) noexcept {
            auto* q = static_cast<Query*>(data);
            // With no default source the name stays empty and the query still succeeds; the caller
            // has to test for that.
            if (info && info->default_source_name) q->name = info->default_source_name;
            q->pulse->signal();
        },
        &query);
    if (!pulse.finish(operation)) return fail(pulse.error_text());
    return query.name;
}

// Only formats in the machine's own byte order have a counterpart. A 24-bit source, for instance,
// becomes `other`, which pulse_format_of then turns into a request for 32-bit floats.
SampleFormat sample_format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_FLOAT32NE: return SampleFormat::f32;
        case PA_SAMPLE_S16NE: return SampleFormat::i16;
        case PA_SAMPLE_S32NE: return SampleFormat::i32;
        case PA_SAMPLE_U8: return SampleFormat::u8;
        default: return SampleFormat::other;
    }
}

// Formats the stream is opened in; anything else is asked as float and the
// server converts it.
pa_sample_format_t pulse_format_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::i16: return PA_SAMPLE_S16NE;
        case SampleFormat::i32: return PA_SAMPLE_S32NE;
        case SampleFormat::u8: return PA_SAMPLE_U8;
        default: return PA_SAMPLE_FLOAT32NE;
    }
}

// Converts a packet to floats with full scale at 1, leaving the channels interleaved. The count is
// in samples, not frames, and a trailing partial sample is dropped: 5 bytes of 16-bit audio give 2
// samples. Resizing keeps the vector's capacity, so a reused buffer soon stops allocating.
void to_float(pa_sample_format_t format, const void* data, std::size_t bytes,
              std::vector<float>& out) {
    switch (format) {
        case PA_SAMPLE_S16NE: {
            std::size_t n = bytes / 2;
            out.resize(n);
            const auto* in = static_cast<const std::int16_t*>(data);
            // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to about 0.99997.
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
            break;
        }
        case PA_SAMPLE_S32NE: {
            std::size_t n = bytes / 4;
            out.resize(n);
            const auto* in = static_cast<const std::int32_t*>(data);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<double>(in[i]) / 2147483648.0);
            break;
        }
        case PA_SAMPLE_U8: {
            out.resize(bytes);
            const auto* in = static_cast<const std::uint8_t*>(data);
            // Unsigned bytes have their silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255
            // about 0.992.
            for (std::size_t i = 0; i < bytes; ++i)
                out[i] = (static_cast<float>(in[i]) - 128.0f) / 128.0f;
            break;
        }
        // Formats reaching this point come from pulse_format_of, whose one remaining result is the
        // native float, so the bytes are copied unchanged.
        default: {
            std::size_t n = bytes / sizeof(float);
            out.resize(n);
            std::memcpy(out.data(), data, n * sizeof(float));
            break;
        }
    }
}

class PulseCaptureStream : public CaptureStream {
public:
    PulseCaptureStream(std::unique_ptr<PulseConnection> pulse, AudioDataHandler on_data,
                       AudioErrorHandler on_error)
        : pulse_(std::move(pulse)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseCaptureStream() override {
        {
            // The inner block ends the lock before the connection is reset, since the loop's
            // thread needs the lock to finish and be joined.
            PulseConnection::Lock lock(*pulse_);
            closing_ = true;
            if (stream_) {
                // The callbacks carry a pointer to this object. They are removed before the
                // disconnect, whose state change would otherwise be reported back to it.
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            pa_context_set_state_callback(pulse_->context(), nullptr, nullptr);
        }
        // Stopping the loop joins the capture thread: no handler runs after this.
        pulse_.reset();
    }

    // Connects the stream and waits until the server has accepted it. A failure in here is
    // returned and not sent to the error handler, because ready_ is still false; whatever was
    // created is left for the destructor.
    Status open(const AudioDevice& device, const InputConfig& config) {
        PulseConnection::Lock lock(*pulse_);
        pa_sample_spec spec{};
        spec.format = pulse_format_of(config.format);
        spec.rate = config.sample_rate;
        spec.channels = static_cast<std::uint8_t>(config.channels);
        if (!pa_sample_spec_valid(&spec))
            return fail("The requested stream configuration is not supported by the device.");
        format_ = spec.format;
        channels_ = config.channels;
        rate_ = config.sample_rate;

        stream_ = pa_stream_new(pulse_->context(), "Dictation", &spec, nullptr);
        if (!stream_) return fail(pulse_->error_text());
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);
        // Replaces the connection's own state callback. The new one has to signal as well, or the
        // waits in open() and finish() would not notice a lost connection.
        pa_context_set_state_callback(pulse_->context(), &PulseCaptureStream::on_context_state,
                                      this);

        // About 20 ms per packet keeps the level meter lively.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // For 48000 Hz, stereo, 16-bit audio, 20 ms are 960 frames of 4 bytes, so 3840 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        // The stream starts paused, so no audio arrives before start(). It is also tied to the
        // chosen source: when that goes away the stream ends and an error is reported, instead of
        // recording quietly from another device. The latency flag lets the server adjust the
        // source to the fragment size.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
            return fail(pulse_->error_text());
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                if (pa_context_errno(pulse_->context()) == PA_ERR_NOENTITY)
                    return fail(
                        "The requested device is no longer available. For example, it has been "
                        "unplugged.");
                return fail(pulse_->error_text());
            }
            pulse_->wait();
        }
        // From here on a lost stream or context goes to the error handler, as no caller is waiting
        // for it in open().
        ready_ = true;
        return {};
    }

    // Uncorks the stream and waits for the server's answer. As this takes the lock and waits, it
    // must not be called from the audio or error handler, which run on the loop's thread.
    Status start() override {
        PulseConnection::Lock lock(*pulse_);
        if (!stream_ || !ready_) return fail("The stream is not open.");
        struct Done {
            PulseConnection* pulse;
            int success = 0;
        } done{pulse_.get()};
        pa_operation* operation = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* data) noexcept {
                auto* d = static_cast<Done*>(data);
                d->success = success;
                d->pulse->signal();
            },
            &done);
        // The operation can complete and still have been refused, so the success value from the
        // callback is checked too.
        if (!pulse_->finish(operation) || !done.success) return fail(pulse_->error_text());
        return {};
    }

private:
    static void on_read(pa_stream* stream, std::size_t, void* data) noexcept {
        auto* self = static_cast<PulseCaptureStream*>(data);
        // One notification may cover several fragments, so they are read until the buffer is
        // empty. Each fragment must be dropped before the next peek, or the same one would come
        // back.
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0) return;
            if (length == 0) return;
            // Null data with a nonzero length is a hole in the recording: nothing is delivered for
            // it, but it still has to be dropped below.
            if (bytes && !self->closing_) {
                to_float(self->format_, bytes, length, self->packet_);
                // C code calls this noexcept function, so an exception from the handler must not
                // leave it. The samples sit in packet_, which the next fragment overwrites; a
                // handler that needs them longer must copy them.
                guarded("audio data handler", [self] {
                    self->on_data_(self->packet_.data(), self->packet_.size(), self->channels_,
                                   self->rate_);
                });
            }
            pa_stream_drop(stream);
        }
    }

    static void on_stream_state(pa_stream* stream, void* data) noexcept {
        auto* self = static_cast<PulseCaptureStream*>(data);
        pa_stream_state_t state = pa_stream_get_state(stream);
        // Before ready_ is set, a failure only wakes open(), which reads the state itself.
        if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            int code = pa_context_errno(self->pulse_->context());
            // A killed stream, a vanished source and an end with no recorded error are all
            // reported as a removed device; other codes keep the server's own text.
            self->report(code == PA_ERR_KILLED || code == PA_ERR_NOENTITY || code == PA_OK
                             ? "The requested device is no longer available. For example, it "
                               "has been unplugged."
                             : self->pulse_->error_text());
        }
        self->pulse_->signal();
    }

    static void on_context_state(pa_context* context, void* data) noexcept {
        auto* self = static_cast<PulseCaptureStream*>(data);
        if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            self->report(self->pulse_->error_text());
        self->pulse_->signal();
    }

    void report(const std::string& text) noexcept {
        // A dying server can fail both the stream and the context. The exchange lets the first
        // report through and silences later ones, so the handler hears of one error per stream.
        if (closing_ || reported_.exchange(true)) return;
        guarded("audio error handler", [&] {
            if (on_error_) on_error_(text);
        });
    }

    std::unique_ptr<PulseConnection> pulse_;
    AudioDataHandler on_data_;
    AudioErrorHandler on_error_;
    pa_stream* stream_ = nullptr;
    pa_sample_format_t format_ = PA_SAMPLE_FLOAT32NE;
    std::uint16_t channels_ = 1;
    std::uint32_t rate_ = 16000;
    // Conversion buffer reused from fragment to fragment, touched only on the loop's thread.
    std::vector<float> packet_;
    // Both flags below are plain bools because they are written under the loop's lock, which the
    // loop's thread also holds while it runs callbacks.
    bool ready_ = false;
    bool closing_ = false;
    std::atomic<bool> reported_{false};
};

AudioDevice device_of(const SourceEntry& source) {
    return AudioDevice{source.name, source.description, pa_sample_spec_valid(&source.spec) != 0};
}

}  // namespace

PulseAudioInput::PulseAudioInput(std::string client_name) : client_name_(std::move(client_name)) {}

Result<std::vector<AudioDevice>> PulseAudioInput::list_input_devices() {
    auto pulse = PulseConnection::connect(client_name_);
    if (!pulse) return fail(pulse.error());
    auto sources = query_sources(**pulse, nullptr);
    if (!sources) return fail(sources.error());
    std::vector<AudioDevice> devices;
    // Monitors are left out because they record playback, not a microphone.
    for (const auto& source : *sources)
        if (!source.monitor) devices.push_back(device_of(source));
    return devices;
}

// Returns nothing for every kind of failure, so a missing server and a missing default look the
// same to the caller.
std::optional<AudioDevice> PulseAudioInput::default_input_device() {
    auto pulse = PulseConnection::connect(client_name_);
    if (!pulse) return std::nullopt;
    auto name = default_source_name(**pulse);
    if (!name || name->empty()) return std::nullopt;
    // The server's answer holds only the name; the description and sample format need this second
    // query.
    auto sources = query_sources(**pulse, name->c_str());
    if (!sources || sources->empty()) return std::nullopt;
    return device_of(sources->front());
}

Result<InputConfig> PulseAudioInput::default_input_config(const AudioDevice& device) {
    auto pulse = PulseConnection::connect(client_name_);
    if (!pulse) return fail(pulse.error());
    auto sources = query_sources(**pulse, device.id.c_str());
    // A failed query and an unknown source give the same message.
    if (!sources || sources->empty())
        return fail(
            "The requested device is no longer available. For example, it has been unplugged.");
    const pa_sample_spec& spec = sources->front().spec;
    // These are the source's own settings. A format reported as `other` can be passed back to
    // build_input_stream, which then records floats.
    return InputConfig{spec.channels, spec.rate, sample_format_of(spec.format)};
}

Result<std::unique_ptr<CaptureStream>> PulseAudioInput::build_input_stream(
    const AudioDevice& device, const InputConfig& config, AudioDataHandler on_data,
    AudioErrorHandler on_error) {
    auto pulse = PulseConnection::connect(client_name_);
    if (!pulse) return fail(pulse.error());
    // The stream takes over the connection, so it has to exist before open() runs; if that fails,
    // its destructor closes everything. On success the caller receives a paused stream and must
    // call start().
    auto stream = std::make_unique<PulseCaptureStream>(std::move(*pulse), std::move(on_data),
                                                       std::move(on_error));
    if (auto opened = stream->open(device, config); !opened) return fail(opened.error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

}  // namespace quillmar
