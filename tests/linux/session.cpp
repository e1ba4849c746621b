/*
 * Runs the outside programs a test needs, waits for conditions with a time limit, and feeds the
 * session's microphone. Children inherit this process's environment. A command run to completion
 * is reaped before the call returns, while a background program leaves its pid with the caller,
 * who ends and reaps it through stop_background. Of the two waits, one merely sleeps between
 * checks; the other also dispatches GLib events, which code that relies on the main context needs.
 */
#include "session.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quillmar::test {

std::string session_env(const char* name) {
    // EXPECT and not ASSERT, since ASSERT cannot return from a function with a result; a missing
    // variable fails the test and yields an empty string.
    const char* value = std::getenv(name);
    EXPECT_NE(value, nullptr) << name << " is not set: run the tests through desktop-session.sh";
    return value ? value : "";
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    // The pointers borrow the caller's strings, which live until the spawn is done; the cast only
    // satisfies the parameter type of posix_spawnp.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (pipe(pipe_fds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    }
    pid_t pid = 0;
    int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // While this end stays open here, the read below would never see the end of the output.
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t n;
        // Output is drained before waitpid: a child that filled the pipe would otherwise block in
        // its write and never exit.
        while (started == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<std::size_t>(n));
        close(pipe_fds[0]);
    }
    if (started != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int start_background(const std::vector<std::string>& argv, const std::string& input) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (started == 0 && !input.empty()) {
        ssize_t n = write(fds[1], input.data(), input.size());
        (void)n;
    }
    // Closing gives the program end of file after the input, or at once when there is none.
    close(fds[1]);
    return started == 0 ? pid : -1;
}

void stop_background(int pid) {
    // A failed start answers -1, and kill with 0 or -1 would signal a whole group of processes
    // instead of one.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout gives it one chance.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The iteration must not block, or the deadline could pass unnoticed; the sleep happens
        // only when nothing was dispatched.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void feed_microphone(const std::vector<std::int16_t>& samples) {
    std::string path = session_env("QUILLMAR_TEST_MIC");
    // Opening a FIFO for writing waits until some process has it open for reading.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << "cannot open " << path;
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int16_t);
    // A write may take only part of the bytes, so it goes on from where the last one stopped.
    while (left > 0) {
        ssize_t n = write(fd, bytes, left);
        ASSERT_GT(n, 0);
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace quillmar::test
