/*
 * Hides interrupted and partial system calls from both ends: each loop retries after EINTR, and
 * writeAll resumes after the bytes already sent.
 */
#include "Socket.hpp"

#include <cerrno>

namespace ipc::socket {

int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 1 is added: 2.7 ms left becomes 2, then 3. Below 1 ms the timeout
        // is 0 and the loop polls until the deadline passes.
        const int timeout = left.count() <= 0 ? 0 : int(std::min<int64_t>(left.count() + 1, 1 << 30));
        pollfd p { fd, events, 0 };
        const int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && std::chrono::steady_clock::now() < deadline)
            continue;
        return n;
    }
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

} // namespace ipc::socket
