// The program side: the start-up checks, the hello, and serving calls.
#include "ipc/Service.hpp"

#include "Dispatcher.hpp"
#include "Socket.hpp"

#include "ipc/Wire.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc {
namespace {

// Why descriptor 3 is not the client's socket; empty when it is.
std::string checkClientSocket(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return "descriptor 3 is not a socket";
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX)
        return "descriptor 3 is not a local socket";
    // getsockopt writes the returned size back into length, so it is set again before each query.
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return "descriptor 3 is not a stream socket";
    ucred peer {};
    length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return "the socket's peer is unknown";
    // SO_PEERCRED tells who holds the other end. Only the direct parent passes, so a service
    // started through a wrapper process that stays alive is refused: getppid then names the
    // wrapper.
    if (peer.pid != ::getppid() || peer.uid != ::getuid())
        return "the socket's peer is not the parent process of this user";
    return {};
}

// Lets the root handler clean up first, because _exit skips static destructors and atexit
// handlers. An empty reason means an ordinary disconnect and leaves no log line.
[[noreturn]] void endService(Handler& root, const Protocol& protocol, const std::string& reason)
{
    if (!reason.empty())
        fnd::logText("ipc: " + protocol.name() + " ends: " + reason);
    root.hostAppDied();
    ::_exit(255);
}

// Reads what the client sent and serves it; ends the process when the
// connection ends.
void readRequests(int fd, Dispatcher& dispatcher, Handler& root, const Protocol& protocol)
{
    for (;;) {
        uint8_t buffer[65536];
        // MSG_DONTWAIT makes just this read non-blocking, while the descriptor itself stays
        // blocking as writeAll needs. The loop drains the socket until EAGAIN and then hands
        // control back to the run loop.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            std::string reason;
            if (!dispatcher.feed(buffer, size_t(n), &reason))
                endService(root, protocol, reason);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        endService(root, protocol, {}); // the client is gone
    }
}

} // namespace

// The hello goes out before the dispatcher exists, so it precedes any reply. Without a name
// argument the result is 255, and the other start-up failures give 0. Once calls are served, a
// lost connection leaves through endService and not through a return here.
int runService(int argc, char** argv, const Protocol& protocol, Handler& root)
{
    if (argc < 2)
        return 255;
    const fnd::String name(argv[1]);
    if (const std::string why = checkClientSocket(kServiceDescriptor); !why.empty()) {
        fnd::log("Failed registering export settings server\n");
        fnd::logText("ipc: " + why);
        return 0;
    }
    ::fcntl(kServiceDescriptor, F_SETFD, FD_CLOEXEC);
    auto hello = fnd::Dictionary::create({ { fnd::Value("hello"), fnd::Value(name) }, { fnd::Value("protocol"), fnd::Value(protocol.name()) },
        { fnd::Value("pid"), fnd::Value(int64_t(::getpid())) }, { fnd::Value("v"), fnd::Value(1) } });
    std::string error;
    if (!socket::writeAll(kServiceDescriptor, encodeFrame(*hello, &error))) {
        fnd::log("Failed registering export settings server\n");
        return 0;
    }
    Dispatcher dispatcher(protocol, root, [](const std::vector<uint8_t>& frame) { return socket::writeAll(kServiceDescriptor, frame); });
    fnd::RunLoop& loop = fnd::RunLoop::current();
    auto serve = [&](uint32_t) { readRequests(kServiceDescriptor, dispatcher, root, protocol); };
    // EPOLLRDHUP also wakes the loop when the client closes its sending side. The event mask can
    // be ignored because recv itself tells data from an end of stream.
    if (!loop.addDescriptor(kServiceDescriptor, EPOLLIN | EPOLLRDHUP, serve,
            fnd::RunLoopMode::defaultMode())) {
        fnd::log("Failed registering export settings server\n");
        return 0;
    }
    loop.run();
    // The callback holds references to locals of this function, so it is taken off the loop before
    // they go out of scope.
    loop.removeDescriptor(kServiceDescriptor);
    return 0;
}

} // namespace ipc
