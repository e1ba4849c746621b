/*
 * Counts detached dictation threads under one mutex, raising the count before a thread starts and
 * lowering it when its body ends, so a waiter can sleep until it reaches zero.
 */
#include "voice/dictation_threads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "util/threads.h"

namespace quillmar {
namespace {

std::mutex count_mutex;
std::condition_variable count_changed;
std::size_t running = 0;

void leave() {
    std::lock_guard lock(count_mutex);
    --running;
    count_changed.notify_all();
}

}  // namespace

Status spawn_dictation_thread(std::string name, std::function<void()> body) {
    {
        // Counted before the start, or a waiter could see zero while the thread is still coming
        // up.
        std::lock_guard lock(count_mutex);
        ++running;
    }
    auto started = spawn_detached(std::move(name), [body = std::move(body)] {
        struct Leave {
            ~Leave() { leave(); }
        } on_exit;
        body();
    });
    // The body never ran, so its count is taken back here.
    if (!started) leave();
    return started;
}

std::size_t running_dictation_threads() {
    std::lock_guard lock(count_mutex);
    return running;
}

bool wait_for_dictation_threads(std::chrono::milliseconds timeout) {
    std::unique_lock lock(count_mutex);
    return count_changed.wait_for(lock, timeout, [] { return running == 0; });
}

}  // namespace quillmar
