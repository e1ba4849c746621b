#pragma once
// Helpers for the host's tests: they run inside desktop-session.sh, which
// gives each test process its own X server, D-Bus bus, PulseAudio and window
// manager.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmar::test {

// The session's variable; the test fails when it is missing.
std::string session_env(const char* name);

// Runs a program (found on PATH) and waits for it; answers its exit status
// (-1 when it could not be started or ended by a signal).
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts a program in the background with `input` on its standard input;
// answers its pid (-1 when it could not start). stop_background ends it.
int start_background(const std::vector<std::string>& argv, const std::string& input = "");
void stop_background(int pid);

// Polls `done` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the GLib default main context until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes raw s16le mono 16 kHz bytes into the session's microphone FIFO.
void feed_microphone(const std::vector<std::int16_t>& samples);

}  // namespace quillmar::test
