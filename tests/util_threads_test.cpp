#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/threads.h"

namespace quillmar {
namespace {

using namespace std::chrono;

// Threads that name themselves and end, several at a time: the name a
// thread keeps must not outlive what the runtime frees as the thread ends
// (with MinGW's thread-local storage a name's destructor ran on freed
// memory, which other threads were using by then).
TEST(ThreadNames, ManyNamedThreadsEndCleanly) {
    std::atomic<int> misnamed{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < 8; ++s) {
        starters.emplace_back([&misnamed, s] {
            for (int i = 0; i < 250; ++i) {
                std::string name = "named " + std::to_string(s) + "." + std::to_string(i);
                std::thread([&misnamed, name] {
                    set_current_thread_name(name);
                    if (current_thread_name() != name) ++misnamed;
                }).join();
            }
        });
    }
    for (auto& starter : starters) starter.join();
    EXPECT_EQ(misnamed.load(), 0);
}

TEST(ThreadNames, ALongNameIsCutAtACharacter) {
    std::string name, cut;
    for (int i = 0; i < 40; ++i) name += "\u00e9";  // two bytes each
    for (int i = 0; i < 31; ++i) cut += "\u00e9";
    std::string kept;
    std::thread([&] {
        set_current_thread_name(name);
        kept = current_thread_name();
    }).join();
    EXPECT_EQ(kept, cut);
}

// Many short detached threads started from several threads at once: each
// body must run exactly once, with its name. A thread library that frees a
// thread's record while the ending thread still uses it loses bodies here, or
// crashes a creator, when the next start reuses the record.
TEST(SpawnDetached, EveryBodyOfManyShortThreadsRuns) {
    constexpr int creators = 8;
    constexpr int per_creator = 500;
    constexpr int total = creators * per_creator;
    // Shared with the bodies: the last of them may still be leaving the lock
    // when the test has seen its count.
    struct Count {
        std::mutex mutex;
        std::condition_variable changed;
        int ran = 0;
        int misnamed = 0;
        int refused = 0;
    };
    auto count = std::make_shared<Count>();

    std::vector<std::thread> threads;
    for (int c = 0; c < creators; ++c) {
        threads.emplace_back([count, c] {
            for (int i = 0; i < per_creator; ++i) {
                std::string name = "short " + std::to_string(c) + "." + std::to_string(i);
                Status started = spawn_detached(name, [count, name] {
                    bool named = current_thread_name() == name;
                    std::lock_guard lock(count->mutex);
                    ++count->ran;
                    if (!named) ++count->misnamed;
                    count->changed.notify_all();
                });
                if (!started) {
                    std::lock_guard lock(count->mutex);
                    ++count->refused;
                    count->changed.notify_all();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // A guard against a hang, not a measure: the bodies are done long before.
    std::unique_lock lock(count->mutex);
    count->changed.wait_for(lock, seconds(60),
                            [&] { return count->ran + count->refused == total; });
    EXPECT_EQ(count->refused, 0);
    EXPECT_EQ(count->ran, total);
    EXPECT_EQ(count->misnamed, 0);
}

}  // namespace
}  // namespace quillmar
