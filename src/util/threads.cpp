#include "util/threads.h"

#include <atomic>
#include <exception>
#include <system_error>

#include "util/threads_platform.h"

namespace quillmar {
namespace {

thread_local std::string thread_name;
std::atomic<std::thread::id> main_thread_id{};

}  // namespace

std::string current_thread_name() {
    if (!thread_name.empty()) return thread_name;
    if (std::this_thread::get_id() == main_thread_id.load()) return "main";
    return "unnamed";
}

void set_current_thread_name(std::string name) {
    set_system_thread_name(name);
    thread_name = std::move(name);
}

void sleep_for_real(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

Status spawn_detached(std::string name, std::function<void()> body) {
    std::thread thread;
    try {
        thread = std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(std::move(name));
            body();
        });
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
    try {
        thread.detach();
    } catch (const std::system_error&) {
        // MinGW's thread library can refuse to detach a thread that has
        // already ended ("No such process"). The thread ran; a joinable
        // std::thread must not be destroyed, so hand it over for good.
        if (thread.joinable()) new std::thread(std::move(thread));
    }
    return {};
}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    stop_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_workers_ < queue_.size()) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The system has no thread to give: the task waits for a worker.
        }
    }
    wake_.notify_one();
}

bool TaskRunner::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    stop_.wait_for(lock, duration, [&] { return stopping_; });
    return !stopping_;
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void TaskRunner::work() {
    set_current_thread_name("quillmar-task");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_workers_;
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        if (queue_.empty()) return;  // stopping
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace quillmar
