// Running a tool with raw argument bytes and collecting its standard error.

#include "tools/tests/ToolTestSupport.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with its standard error tied to a pipe, reads the pipe to its end, then
// collects the child and turns its wait status into a Run. If the pipe or the start fails, the
// caller gets the default Run: status -1 and no text.
extern char** environ;

namespace tooltest {

Run runTool(const std::string& program, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& extraEnvironment)
{
    std::vector<std::string> environment;
    // Inherited entries that extraEnvironment also names are dropped, so each of those names
    // reaches the child once, with the new value.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!extraEnvironment.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& [name, value] : extraEnvironment)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv { const_cast<char*>(program.c_str()) };
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken only once environment is complete, since a later push_back could move its
    // strings.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    Run run;
    if (::pipe(pipeFds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    // Reading comes before waitpid because a tool blocked on a full pipe would never exit. The end
    // arrives only when every write end is closed, including one inherited by a process the tool
    // started.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            run.errors.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace tooltest
