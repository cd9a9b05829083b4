#include "ServiceSupport.hpp"

#include "fnd/Date.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipctest {

std::string readUntilEnd(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return text;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, size_t(n));
    }
}

std::optional<int> exitStatusOf(fnd::Task& task, double seconds)
{
    if (!task.waitUntilExit(fnd::Date::dateWithTimeIntervalSinceNow(seconds)))
        return std::nullopt;
    return task.terminationStatus();
}

RawService::~RawService()
{
    if (fd >= 0)
        ::close(fd);
    if (task && task->isRunning()) {
        task->terminate();
        task->waitUntilExit();
    }
}

RawService startRaw(const std::string& program, const std::string& name)
{
    RawService raw;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return raw;
    raw.task = fnd::Task::create();
    raw.task->setLaunchPath(fnd::String(program));
    raw.task->setArguments({ fnd::String(name) });
    raw.task->setInheritedDescriptor(pair[1], 3);
    if (!raw.task->launch())
        raw.task = nullptr;
    ::close(pair[1]);
    raw.fd = pair[0];
    return raw;
}

} // namespace ipctest
