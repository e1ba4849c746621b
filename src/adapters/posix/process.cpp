/*
 * Starts a child with its output on two pipes, collects both streams until they end, then waits
 * for the child and returns its exit code with the bytes. Pipe and SpawnActions release their
 * resources on early returns too. The order matters: close the parent's write ends, read, close
 * the read ends, wait.
 */
#include "adapters/posix/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/io.h"

extern char** environ;

namespace quillmar {
namespace {

std::string errno_text(int error) { return io_error_text(std::error_code(error, std::system_category())); }

// Closes the descriptors it holds on every path.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Resetting to -1 keeps the destructor from closing the number again, when it may already
    // belong to another open file.
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    // Set once init has succeeded; destroying actions that were never initialised is undefined.
    bool ready = false;
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

// Reads both pipes until each reaches its end.
Status read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd polls[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    int open_count = 2;
    while (open_count > 0) {
        int ready = ::poll(polls, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            // Accepts any event, not just POLLIN: a writer's hang-up may arrive as POLLHUP alone,
            // and read must then return 0 to end this stream.
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail(errno_text(errno));
            }
            if (n == 0) {
                polls[i].fd = -1;  // poll skips negative descriptors
                --open_count;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    return {};
}

}  // namespace

Result<ProcessOutput> run_process_posix(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) {
    Pipe out_pipe, err_pipe;
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies that dup2 makes as 1
    // and 2 do not carry the flag.
    if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0)
        return fail(errno_text(errno));

    SpawnActions spawn;
    if (int rc = posix_spawn_file_actions_init(&spawn.actions); rc != 0) return fail(errno_text(rc));
    spawn.ready = true;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.fds[1], 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe.fds[1], 2);

    std::string name = program.string();
    std::vector<char*> argv;
    argv.push_back(name.data());
    // argv needs writable, null-terminated strings. Its pointers lead into name and args, so
    // neither may change before the spawn.
    std::vector<std::string> args = arguments;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be executed as its result.
    int rc = posix_spawnp(&pid, name.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    if (rc != 0) return fail(errno_text(rc));
    // While the parent holds a write end, read never reports the end of the pipe and read_both
    // would not finish.
    out_pipe.close_end(1);
    err_pipe.close_end(1);

    ProcessOutput output;
    Status read = read_both(out_pipe.fds[0], err_pipe.fds[0], output.stdout_bytes, output.stderr_bytes);
    // Closed before the wait, so that after a failed read a child still writing gets an error
    // instead of blocking on a full pipe.
    out_pipe.close_end(0);
    err_pipe.close_end(0);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return fail(errno_text(errno));
    }
    // Reported only now, so that the child is reaped even when reading failed.
    if (!read) return fail(read.error());
    // A child ended by a signal has no exit code, so exit_code keeps its initial value.
    if (WIFEXITED(wait_status)) output.exit_code = WEXITSTATUS(wait_status);
    return output;
}

}  // namespace quillmar
