/*
 * Lets a test see exactly what an HTTP client sent and decide what it gets back. The constructor
 * binds the socket and starts a thread in serve(), which hands each accepted connection to
 * serveConnection(). That parses bytes gathered by readMore() into a RecordedRequest, appends it
 * to the list shared under the mutex, wakes waiters, and only then turns the handler's
 * CannedResponse into bytes. A pipe ends the thread: the destructor writes to it and joins before
 * closing descriptors. Check listening() before using the port, since a failed setup does not
 * throw.
 */
#pragma once
// A small HTTP/1.1 server for tests, in the test's own process: it listens on
// a loopback address (127.0.0.1 unless told otherwise; any 127.x.y.z works
// on Linux, so two servers can be two hosts) on a free port, reads each
// request whole (Content-Length or chunked bodies; "Expect: 100-continue" is
// answered), records it, then answers what the test's handler returns and
// closes the connection. Everything that arrives is kept in arrival order.
// Threads: one thread per server serves its connections one at a time; the
// handler runs on that thread; requests() and waitForRequests() from any thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumtest {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header with the name wins, compared without regard to case; later duplicates are
    // reachable only through `headers`. Sizes are compared first because std::equal reads as many
    // characters of `name` as `key` has.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto& [key, value] : headers)
            if (key.size() == name.size()
                && std::equal(key.begin(), key.end(), name.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
                return value;
        return std::nullopt;
    }
    // "/a?x=1" gives "/a"; without a '?', find() returns npos and substr() keeps the whole target.
    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const
    {
        size_t mark = target.find('?');
        return mark == std::string::npos ? std::string() : target.substr(mark + 1);
    }
};

struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static CannedResponse redirect(int status, const std::string& location)
    {
        return CannedResponse { status, { { "Location", location } }, "moved" };
    }
};

class RecordingHTTPServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    explicit RecordingHTTPServer(Handler handler, std::string address = "127.0.0.1")
        : handler_(std::move(handler)), address_(std::move(address))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        // The port in `where` stays 0, so the kernel picks a free one; getsockname() below reads
        // back which.
        if (listener_ < 0 || ::inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1
            || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener_, 16) != 0) {
            closeListener();
            return;
        }
        socklen_t length = sizeof where;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
        port_ = ntohs(where.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            closeListener();
            return;
        }
        // Started last: the thread reads the listener and the pipe without a lock, so both must be
        // set before it runs and stay unchanged until it is joined.
        thread_ = std::thread([this] { serve(); });
    }
    RecordingHTTPServer(const RecordingHTTPServer&) = delete;
    RecordingHTTPServer& operator=(const RecordingHTTPServer&) = delete;
    ~RecordingHTTPServer()
    {
        // No thread exists when the constructor gave up, and then there is no pipe to write to
        // either.
        if (thread_.joinable()) {
            char stop = 1;
            (void)!::write(wake_[1], &stop, 1);
            // The join waits for a running handler to return, so a handler must not block for
            // good. The descriptors are closed only afterwards because the thread still polls
            // them.
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0)
                ::close(fd);
        closeListener();
    }

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    /// "http://<address>:<port>"
    std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }
    /// Waits until `count` requests have arrived, at most `limit`; whether they did.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        std::unique_lock lock(mutex_);
        // Counts what is in the list now, so requests that came before the call satisfy it at
        // once, and clear() starts the count again from zero.
        return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }

private:
    void closeListener()
    {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        port_ = 0;
    }

    void serve()
    {
        for (;;) {
            pollfd fds[2] = { { listener_, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Looked at before the listener, so a connection still pending at the stop is not
            // accepted. The byte is never read from the pipe: it stays readable, ending first a
            // readMore() in progress and then this loop.
            if (fds[1].revents)
                return;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serveConnection(client);
            ::close(client);
        }
    }

    // Reads more bytes into `buffer`; false at the end, on an error, on a
    // stop, or after a long silence (a bound, so a stuck client cannot hold the server).
    bool readMore(int fd, std::string& buffer)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
        if (::poll(fds, 2, 30000) <= 0 || fds[1].revents)
            return false;
        char chunk[64 * 1024];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
        // The bound covers the bytes waiting in `buffer`; chunks already moved into the body no
        // longer count.
        return buffer.size() < kMaxRequestBytes;
    }

    static void sendAll(int fd, const std::string& text)
    {
        size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL makes a client that has hung up an error here instead of a SIGPIPE that
            // would end the test process. send() may take only part of the text, hence the loop.
            ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }

    void serveConnection(int fd)
    {
        std::string buffer;
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(fd, buffer))
                return;
        RecordedRequest request;
        std::string head = buffer.substr(0, end);
        // What remains after the blank line is the start of the body, which may have arrived in
        // the same read.
        buffer.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        size_t space1 = requestLine.find(' ');
        size_t space2 = requestLine.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos)
            return;
        request.method = requestLine.substr(0, space1);
        request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        // `at` stands on the CRLF before a header line. For "GET / HTTP/1.1\r\nHost: a\r\nX: b" it
        // starts at 14, `next` is 23, and the line is the 7 characters from 16, "Host: a". With no
        // headers it is npos and the loop is skipped.
        for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
            size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            at = next;
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // Must go out before the body is read: the client may hold the body back until it sees
        // this.
        if (auto expect = request.header("Expect"); expect && expect->find("100") != std::string::npos)
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        auto encoding = request.header("Transfer-Encoding");
        if (encoding && encoding->find("chunked") != std::string::npos) {
            for (;;) {
                size_t sizeEnd;
                while ((sizeEnd = buffer.find("\r\n")) == std::string::npos)
                    if (!readMore(fd, buffer))
                        return;
                // strtoul stops at the first character that is not a hex digit, so a chunk
                // extension after ';' is ignored.
                size_t size = std::strtoul(buffer.substr(0, sizeEnd).c_str(), nullptr, 16);
                // Size line, CRLF, data, CRLF: "5\r\nhello\r\n" has sizeEnd 1 and needs 1 + 2 + 5
                // + 2 = 10 bytes, with the data at offset 3.
                while (buffer.size() < sizeEnd + 2 + size + 2)
                    if (!readMore(fd, buffer))
                        return;
                request.body.append(buffer, sizeEnd + 2, size);
                buffer.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0)
                    break;
            }
        } else if (auto length = request.header("Content-Length")) {
            size_t wanted = std::strtoul(length->c_str(), nullptr, 10);
            while (buffer.size() < wanted)
                if (!readMore(fd, buffer))
                    return;
            request.body = buffer.substr(0, wanted);
        }
        {
            // Recorded before the handler runs, so a client holding its answer can rely on the
            // request being listed. The lock is released first, which lets the handler call
            // requests() without deadlock.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        CannedResponse answer = handler_ ? handler_(request) : CannedResponse {};
        // Connection and Content-Length are written here, so a handler that sets either sends it
        // twice.
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\nConnection: close\r\nContent-Length: "
            + std::to_string(answer.body.size()) + "\r\n";
        for (const auto& [name, value] : answer.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        // A HEAD answer keeps the Content-Length of the body it leaves out.
        if (request.method != "HEAD")
            out += answer.body;
        sendAll(fd, out);
    }

    static constexpr size_t kMaxRequestBytes = 256u << 20;

    Handler handler_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = { -1, -1 };
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
};

} // namespace lumtest
