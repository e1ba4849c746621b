#include "util/threads.h"

#include <pthread.h>

#include <atomic>
#include <exception>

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
    std::string short_name = name.substr(0, 15);  // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), short_name.c_str());
    thread_name = std::move(name);
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

Status spawn_detached(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(std::move(name));
            body();
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
}

namespace {

struct StackCall {
    const std::function<void()>* body;
    bool panicked = false;
};

void* run_stack_call(void* arg) {
    auto* call = static_cast<StackCall*>(arg);
    try {
        (*call->body)();
    } catch (...) {
        call->panicked = true;
    }
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                bool& panicked) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fail("pthread_attr_init failed");
    pthread_attr_setstacksize(&attr, stack_bytes);
    StackCall call{&body};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_stack_call, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(std::system_category().message(rc));
    pthread_join(thread, nullptr);
    panicked = call.panicked;
    return {};
}

TaskRunner::TaskRunner(std::size_t max_workers) : max_workers_(max_workers) {}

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
    if (idle_workers_ < queue_.size() && workers_.size() < max_workers_) {
        workers_.emplace_back([this] { work(); });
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
