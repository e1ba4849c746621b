#pragma once
// The state shared by the dictation threads. Each buffer has its own lock,
// held for one buffer operation only; no code holds two of them at once, nor
// a buffer lock together with the recogniser lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/speech_recognizer.h"
#include "shell/ui_message.h"

namespace quillmar {

// A value reachable only with its lock held: inside with_locked(fn), or
// through the handle lock() gives, which holds the lock for its lifetime
// (for a whole load or decode).
template <class T>
class Guarded {
public:
    class Locked {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked lock() { return Locked(mutex_, value_); }

    // Answers what `fn(value)` answers.
    template <class F>
    decltype(auto) with_locked(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

using SampleBuffer = Guarded<std::vector<float>>;
using ChunkQueue = Guarded<std::deque<std::vector<float>>>;
using TextList = Guarded<std::vector<std::string>>;
// Held for a whole load or decode.
using RecognizerSlot = Guarded<std::unique_ptr<Recognizer>>;
using Flag = std::atomic<bool>;

// One recording's identity, held by its threads: the capture starter and
// its stream, the session worker and the finishing thread. They stop when it
// ends, and they write to the shared buffers only while no later recording
// has started, so that the threads of an ended recording never take part in
// the next one.
class RecordingToken {
public:
    // The recording that follows the newest one counted by `newest`.
    static std::shared_ptr<RecordingToken> next(std::shared_ptr<std::atomic<std::uint64_t>> newest) {
        std::uint64_t number = newest->fetch_add(1) + 1;
        return std::shared_ptr<RecordingToken>(new RecordingToken(std::move(newest), number));
    }

    std::uint64_t number() const { return number_; }
    // True until a later recording starts.
    bool newest() const { return newest_->load() == number_; }
    bool live() const { return live_.load(); }
    // Ends the recording and wakes its threads; true only for the one caller
    // that ended it.
    bool end() {
        if (!live_.exchange(false)) return false;
        std::lock_guard lock(mutex_);
        changed_.notify_all();
        return true;
    }
    // Sleeps for `interval`, or less when the recording ends meanwhile.
    void wait_while_live(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, interval, [this] { return !live_.load(); });
    }
    // The session worker's last pass is over.
    void worker_done() {
        std::lock_guard lock(mutex_);
        worker_done_ = true;
        changed_.notify_all();
    }
    void wait_for_worker() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return worker_done_; });
    }

private:
    RecordingToken(std::shared_ptr<std::atomic<std::uint64_t>> newest, std::uint64_t number)
        : newest_(std::move(newest)), number_(number) {}

    std::shared_ptr<std::atomic<std::uint64_t>> newest_;
    const std::uint64_t number_;
    std::atomic<bool> live_{true};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool worker_done_ = false;
};

struct VoiceState {
    std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
    std::shared_ptr<ChunkQueue> chunks = std::make_shared<ChunkQueue>();
    std::shared_ptr<TextList> texts = std::make_shared<TextList>();
    std::shared_ptr<Flag> recording = std::make_shared<Flag>(false);
    std::shared_ptr<Flag> transcribing = std::make_shared<Flag>(false);
    std::shared_ptr<RecognizerSlot> recognizer = std::make_shared<RecognizerSlot>();
    // The number of the newest recording started.
    std::shared_ptr<std::atomic<std::uint64_t>> newest_recording =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // The recording going on, or the last one; touched by the main thread only.
    std::shared_ptr<RecordingToken> current;
};

struct AppState {
    std::shared_ptr<VoiceState> voice = std::make_shared<VoiceState>();
    // Outcome of the last shortcut registration: empty after a success.
    Guarded<std::optional<UiMessage>> shortcut_error;
};

}  // namespace quillmar
