#pragma once

// A client program that starts a service and prints a first line (the
// service's process id, perhaps more), run as a child of a test that adopts
// orphans (a subreaper), so that when the client is killed outright the
// service becomes the test's child and its exit status can be read.
// Threads: the test's thread; one such run at a time per process.

#include "fnd/String.hpp"
#include "fnd/Task.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumtest {

class OrphanedService {
public:
    OrphanedService() { adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~OrphanedService() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    OrphanedService(const OrphanedService&) = delete;
    OrphanedService& operator=(const OrphanedService&) = delete;

    /// Starts the client and reads its first output line (empty when it printed none).
    ::testing::AssertionResult start(const char* launchPath, const std::vector<fnd::String>& arguments)
    {
        if (!adopting_)
            return ::testing::AssertionFailure() << "the test cannot adopt orphans";
        client_ = fnd::Task::create();
        client_->setLaunchPath(launchPath);
        client_->setArguments(arguments);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "no pipe";
        client_->setStandardOutput(out[1]);
        const bool launched = client_->launch();
        ::close(out[1]);
        char c;
        while (launched && ::read(out[0], &c, 1) == 1 && c != '\n')
            line_ += c;
        ::close(out[0]);
        if (!launched)
            return ::testing::AssertionFailure() << "the client did not start: " << launchPath;
        return ::testing::AssertionSuccess();
    }

    const std::string& firstLine() const { return line_; }

    /// Kills the client outright and waits for the service `service` to end
    /// (the bound only limits a failure; the end is seen when it happens):
    /// its exit status, -1 when it ended by a signal, -2 when it never ended
    /// or could not be watched.
    int killClientAndWaitFor(pid_t service)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, service, 0));
        if (pidfd < 0)
            return -2;
        ::kill(client_->processIdentifier(), SIGKILL);
        client_->waitUntilExit();
        pollfd p { pidfd, POLLIN, 0 };
        const bool ended = ::poll(&p, 1, 20000) == 1;
        ::close(pidfd);
        int status = 0;
        if (!ended || ::waitpid(service, &status, 0) != service)
            return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool adopting_ = false;
    fnd::Ref<fnd::Task> client_;
    std::string line_;
};

} // namespace lumtest
