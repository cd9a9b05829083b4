// The client's launch: socket pair, program start, and the wait for the hello.
#include "ipc/Proxy.hpp"

#include "ipc/Wire.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <atomic>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc {
namespace {

// Two hundred waits of 0.1 seconds give a program about 20 seconds to say hello before the launch
// gives up.
constexpr int kLaunchWaits = 200;
constexpr double kLaunchWaitSeconds = 0.1;
std::atomic<int> gWaitLimit { kLaunchWaits };
std::atomic<double> gWaitSeconds { kLaunchWaitSeconds };

// Reads the hello as it arrives.
struct HelloReader {
    int fd;
    fnd::String name;
    const Protocol& protocol;
    pid_t pid;
    FrameReader reader;
    bool received = false;
    bool failed = false;
    std::string fault;

    // Runs both as the descriptor's callback and straight from the launch loop, so it must cope
    // with nothing to read: MSG_DONTWAIT turns that into a plain return. Once received or failed
    // is set it does nothing, which makes extra calls harmless. End of file and any other socket
    // error both count as the program having ended.
    void pump()
    {
        while (!received && !failed) {
            uint8_t buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                reader.append(buffer, size_t(n));
                check();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            failed = true;
            fault = "the program ended before its hello";
        }
    }

    void check()
    {
        fnd::Ref<fnd::Dictionary> message;
        std::string error;
        const auto status = reader.next(message, &error);
        if (status == FrameReader::Status::NeedMore)
            return;
        if (status == FrameReader::Status::Bad) {
            failed = true;
            fault = "the hello is " + error;
            return;
        }
        // All four fields must agree, which ties the hello to this launch: the fresh name passed
        // as the argument, the protocol, the child's pid and version 1. Bytes behind the hello are
        // refused as well, because the proxy reads with a FrameReader of its own and would never
        // see what is still buffered in this one.
        const bool matches = message->objectForKey(fnd::Value("hello")).asString() == name
            && message->objectForKey(fnd::Value("protocol")).asString() == fnd::String(protocol.name())
            && message->objectForKey(fnd::Value("pid")).integerValue() == pid
            && message->objectForKey(fnd::Value("v")).integerValue() == 1;
        if (!matches || reader.buffered() != 0) {
            failed = true;
            fault = "the hello does not match the launch";
            return;
        }
        received = true;
    }
};

} // namespace

namespace testing {
// A limit or a length of zero or less puts that setting back to its default.
void setLaunchWaits(int limit, double seconds)
{
    gWaitLimit = limit > 0 ? limit : kLaunchWaits;
    gWaitSeconds = seconds > 0 ? seconds : kLaunchWaitSeconds;
}
} // namespace testing

struct Launcher {
    static fnd::Ref<Proxy> make(int fd, fnd::String name, fnd::Ref<fnd::Task> task, const Protocol& protocol)
    {
        return fnd::Ref<Proxy>::adopt(new Proxy(fd, std::move(name), std::move(task), protocol));
    }
};

// The result tells three outcomes apart. Neither task nor proxy means the program did not start, a
// task alone means it started but gave no valid hello, and both mean the connection is ready for
// calls.
Launched launchService(const fnd::String& program, const Protocol& protocol)
{
    Launched launched;
    const fnd::String name = makeServiceName();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fnd::log("ipc: no socket pair for %@, errno = %d", program, errno);
        return launched;
    }
    auto task = fnd::Task::create();
    task->setLaunchPath(program);
    task->setArguments({ name });
    // The child finds its end of the pair as descriptor 3. SOCK_CLOEXEC keeps both ends out of
    // other programs this process starts.
    task->setInheritedDescriptor(pair[1], 3);
    fnd::Ref<fnd::Error> error;
    // The child's end is closed here whether or not the start worked. If this process kept it
    // open, recv would not report end of file when the program exits, and an early death would
    // look like silence.
    const bool started = task->launch(&error);
    ::close(pair[1]);
    if (!started) {
        fnd::log("ipc: %@ did not start: %@", program, error ? error->description() : fnd::String());
        ::close(pair[0]);
        return launched;
    }
    launched.task = task;

    HelloReader hello { pair[0], name, protocol, task->processIdentifier(), {}, false, false, {} };
    fnd::RunLoop& loop = fnd::RunLoop::current();
    // The callback holds a reference to the local reader, so the watch has to be removed before
    // this function returns.
    const bool watched = loop.addDescriptor(pair[0], EPOLLIN | EPOLLRDHUP, [&hello](uint32_t) { hello.pump(); },
        fnd::RunLoopMode::defaultMode());
    // Bytes may already be waiting, and this also covers the case where the descriptor could not
    // be watched.
    hello.pump();
    // Both settings are read once, so a change made during a launch does not affect it.
    const int limit = gWaitLimit.load();
    const double seconds = gWaitSeconds.load();
    while (!hello.received && !hello.failed && launched.waits < limit) {
        // One wait: the loop runs until the slice ends or the hello is in.
        const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The loop can come back early for unrelated work, so the time left is worked out again
        // until the slice is used up.
        for (;;) {
            const double left = std::chrono::duration<double>(sliceEnd - std::chrono::steady_clock::now()).count();
            if (left <= 0 || hello.received || hello.failed)
                break;
            if (watched)
                loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(left));
            else
                loop.runUntilDate(fnd::Date::dateWithTimeIntervalSinceNow(left));
            hello.pump();
        }
        // Only slices that run out count. With 0.1 second slices, a hello after 0.25 seconds ends
        // the third slice early and leaves waits at 2.
        if (!hello.received && !hello.failed)
            ++launched.waits;
    }
    if (watched)
        loop.removeDescriptor(pair[0]);
    if (!hello.received) {
        fnd::log("ipc: no proxy from %@ (%@)", program,
            fnd::String(hello.failed ? hello.fault : "no hello after " + std::to_string(launched.waits) + " waits"));
        ::close(pair[0]);
        return launched;
    }
    // The proxy owns the descriptor from here on and closes it in its destructor, so this path
    // must not close it.
    launched.proxy = Launcher::make(pair[0], name, task, protocol);
    launched.proxy->setProtocol(protocol);
    return launched;
}

} // namespace ipc
