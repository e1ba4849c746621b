#pragma once
// A value that is set at most once and then read from any thread.

#include <atomic>
#include <mutex>
#include <optional>

namespace quillmar {

template <class T>
class OnceSlot {
public:
    // Answers false (and keeps the first value) when already set.
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (ready_.load(std::memory_order_acquire)) return false;
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
    bool is_set() const { return ready_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::optional<T> value_;
    std::atomic<bool> ready_{false};
};

}  // namespace quillmar
