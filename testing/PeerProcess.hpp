#pragma once

// A test peer process: started with posix_spawnp (its output read through a
// pipe, its errors discarded), optionally waiting until it prints "PORT <n>"
// once listening; killed and reaped when the object goes.
// Threads: confined to the thread that made it.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumtest {

/// A child process; killed and reaped when the object goes.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    /// Starts argv; with announcesPort, reads "PORT <n>" from its output
    /// (at most 15 s). False when it could not start.
    bool start(const std::vector<std::string>& argv, bool announcesPort)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(pipeFds[0]);
            return false;
        }
        output_ = pipeFds[0];
        if (!announcesPort)
            return true;
        std::string line;
        // A loaded machine can take long to start an interpreter: the wait ends as
        // soon as the port is announced.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            pollfd p { output_, POLLIN, 0 };
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            char buffer[256];
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            line.append(buffer, size_t(n));
        }
        if (line.rfind("PORT ", 0) != 0)
            return false;
        port_ = std::stoi(line.substr(5));
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

} // namespace lumtest
