#pragma once

// Starts a helper program of a test or a benchmark (a server, a certificate
// tool, a peer program timed beside ours) with its standard input, output
// and error on /dev/null, so its chatter stays out of the log. The program
// is looked up on PATH when it has no slash.

#include <fcntl.h>
#include <spawn.h>
#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace lumtest {

/// The new process's id, or -1 when it could not start.
inline pid_t spawnSilently(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/// Runs the program to its end: its exit status, or -1 when it could not
/// start or ended by a signal.
inline int runSilently(std::vector<std::string> argv)
{
    pid_t pid = spawnSilently(std::move(argv));
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace lumtest
