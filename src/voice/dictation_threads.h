#pragma once
// The threads of one dictation (capture starter, session worker, finishing
// thread) are detached: nothing joins them. They are counted here so that a
// test can wait until they are gone before its app is.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace quillmar {

// Starts a named detached thread and counts it until its body returns.
Status spawn_dictation_thread(std::string name, std::function<void()> body);

// How many dictation threads run now.
std::size_t running_dictation_threads();

// Waits until no dictation thread runs; false when the time ran out first.
bool wait_for_dictation_threads(std::chrono::milliseconds timeout);

}  // namespace quillmar
