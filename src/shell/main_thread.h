#pragma once
// Window, tray and shortcut operations must run on the main thread. Called
// there, the task runs at once; called from another thread, it is handed to
// the event loop and the caller waits for its answer. A task that the loop
// drops without running (the loop has ended) answers
// "receiving on a closed channel".

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ports/framework.h"
#include "util/result.h"

namespace quillmar {

inline constexpr const char* closed_channel_text = "receiving on a closed channel";

namespace detail {

template <class T>
struct MainThreadAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<T>> value;

    void put(Result<T> result) {
        std::lock_guard lock(mutex);
        if (!value) value.emplace(std::move(result));
        ready.notify_all();
    }
};

// Owned by the posted closure: answers the closed-channel error when it is
// destroyed without having run.
template <class T>
class MainThreadCall {
  public:
    MainThreadCall(std::function<Result<T>()> task, std::shared_ptr<MainThreadAnswer<T>> answer)
        : task_(std::move(task)), answer_(std::move(answer)) {}
    MainThreadCall(const MainThreadCall&) = delete;
    MainThreadCall& operator=(const MainThreadCall&) = delete;
    ~MainThreadCall() {
        if (!ran_) answer_->put(fail(closed_channel_text));
    }
    void run() {
        ran_ = true;
        answer_->put(task_());
    }

  private:
    std::function<Result<T>()> task_;
    std::shared_ptr<MainThreadAnswer<T>> answer_;
    bool ran_ = false;
};

}  // namespace detail

// Hands a task to the main thread's loop; false when it cannot.
using MainThreadPoster = std::function<bool(std::function<void()>)>;

// The same for a loop reached through `post` alone; `on_main_thread` says
// whether the caller already runs it.
template <class T>
Result<T> run_on_main_and_wait(bool on_main_thread, const MainThreadPoster& post,
                               std::function<Result<T>()> task) {
    if (on_main_thread) return task();
    auto answer = std::make_shared<detail::MainThreadAnswer<T>>();
    {
        auto call = std::make_shared<detail::MainThreadCall<T>>(std::move(task), answer);
        (void)post([call] { call->run(); });
    }  // our reference is gone: only the loop's copy can still answer
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->value.has_value(); });
    return std::move(*answer->value);
}

inline Status run_on_main_and_wait(bool on_main_thread, const MainThreadPoster& post,
                                   std::function<Status()> task) {
    return run_on_main_and_wait<void>(on_main_thread, post, std::move(task));
}

template <class T>
Result<T> run_on_main_and_wait(Framework& framework, std::function<Result<T>()> task) {
    return run_on_main_and_wait<T>(
        framework.on_main_thread(),
        [&framework](std::function<void()> call) { return framework.post(std::move(call)); },
        std::move(task));
}

inline Status run_on_main_and_wait(Framework& framework, std::function<Status()> task) {
    return run_on_main_and_wait<void>(framework, std::move(task));
}

}  // namespace quillmar
