#include "util/threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "util/threads_platform.h"

namespace quillmar {
namespace {

// Plain bytes, nothing to destroy: in the MinGW build a thread-local object's
// destructor can run after the runtime has freed its storage as the thread
// ends, and then corrupts memory that other threads use.
constexpr std::size_t thread_name_capacity = 64;
thread_local char thread_name[thread_name_capacity];
std::atomic<std::thread::id> main_thread_id{};

}  // namespace

std::string current_thread_name() {
    if (thread_name[0] != '\0') return thread_name;
    if (std::this_thread::get_id() == main_thread_id.load()) return "main";
    return "unnamed";
}

void set_current_thread_name(std::string name) {
    set_system_thread_name(name);
    // Longer names are cut at a character boundary.
    std::size_t length = std::min(name.size(), thread_name_capacity - 1);
    while (length < name.size() && length > 0 && (name[length] & 0xC0) == 0x80) --length;
    std::memcpy(thread_name, name.data(), length);
    thread_name[length] = '\0';
}

void sleep_for_real(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

Status spawn_detached(std::string name, std::function<void()> body) {
    // The new thread waits until it has been detached. Detaching a thread
    // that has already ended lets MinGW's thread library give its record to
    // the next new thread while the ending one still uses it: bodies that
    // never run, creators that crash.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::thread thread;
    try {
        thread = std::thread([gate, name = std::move(name), body = std::move(body)]() mutable {
            {
                std::unique_lock lock(gate->mutex);
                gate->opened.wait(lock, [&] { return gate->open; });
            }
            set_current_thread_name(std::move(name));
            body();
        });
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
    thread.detach();  // the thread is still waiting, so this cannot fail
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_one();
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
