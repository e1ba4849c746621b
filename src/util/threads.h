#pragma once
// Named threads and the small task executor that stands for the
// "asynchronous runtime": blocking work (HTTP, hashing, sleeps) is fine there.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace quillmar {

// The calling thread's name for log lines: its own name when it was given
// one (up to 63 bytes, cut at a character), else "main" for the thread that
// called mark_main_thread(), else "unnamed".
std::string current_thread_name();
void set_current_thread_name(std::string name);
void mark_main_thread();

// A pause that tests replace to record the waits instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for_real(std::chrono::milliseconds pause);

// Starts a detached thread with a name. Fails when the system refuses.
Status spawn_detached(std::string name, std::function<void()> body);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it.
// Answers an error when the thread cannot be started; `panicked` is set when
// the body ended by an uncaught exception.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                bool& panicked);

// Every task gets a worker at once: an idle one, else a new one. There is
// no cap, so a task never waits behind others that are blocked (a model
// check waiting for the running one must not hold back "check_update").
// Workers stay for later tasks.
class TaskRunner {
public:
    TaskRunner() = default;
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    void spawn(std::function<void()> task);
    // Sleeps inside a task; answers false, at once, when the runner is being
    // stopped, so that a task that waits for hours ends with the app.
    bool pause(std::chrono::milliseconds duration);
    // Waits until no task is queued or running (tests).
    void wait_idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable stop_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace quillmar
