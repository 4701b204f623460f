/*
 * Starts a program and gathers its output and errors through one pipe, to be shown only if it
 * fails. The order of steps matters: the parent closes its write end after the spawn, reads to the
 * end of the pipe, and only then waits for the child. Waiting first could hang, since a child
 * blocked on a full pipe does not exit.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack_error.h"

extern char** environ;

namespace tarnwick::pack {

namespace {

// For messages only: arguments are joined without quoting, so one that contains a blank looks like
// two.
std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line.push_back(' ');
        line += arg;
    }
    return line;
}

// Ties the actions' release to the scope, so they are also destroyed when run_tool() throws.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
    int pipe_fds[2];
    // O_CLOEXEC closes the original pipe ends in the started program; the copies that dup2 makes
    // on standard output and error lack the flag and stay open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw PackError(std::string("cannot run ") + argv[0] + " (" + std::strerror(errno) + ")");
    }
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str());

    // The pointers refer to argv's own strings, and the list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = 0;
    const int spawn_error = ::posix_spawnp(&child, args[0], actions.get(), nullptr, args.data(), environ);
    ::close(pipe_fds[1]);
    // posix_spawnp() returns the error number, so errno is not consulted here.
    if (spawn_error != 0) {
        ::close(pipe_fds[0]);
        throw PackError(std::string("cannot run ") + argv[0] + " (" + std::strerror(spawn_error) + ")");
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // 0 arrives once no process holds the write end any more, which includes processes the
        // child itself started.
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS() has a meaning only if WIFEXITED() holds, hence the order here and below.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                  : std::string("a signal");
        std::string message = argv[0] + " failed with " + how + "\n  command: " + command_line(argv);
        if (!output.empty()) message += "\n" + output;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw PackError(message);
    }
}

}  // namespace tarnwick::pack
