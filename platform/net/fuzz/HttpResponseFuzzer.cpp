// Fuzzes everything that reads a server's bytes: the input is served by an
// in-process loopback socket as the whole answer to one request (status
// line, headers, challenges, cookies, bodies, compression), and its lines are
// also read as authentication challenges and cookie lines. No crash, memory
// bounded by the limits.

#include "fnd/URL.hpp"
#include "net/CookieStorage.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"
#include "net/detail/HTTPAuth.hpp"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A listening socket on 127.0.0.1, made once.
int fuzzListener(int* port)
{
    static int listener = -1;
    static int listenerPort = 0;
    if (listener < 0) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        listenerPort = ntohs(address.sin_port);
    }
    *port = listenerPort;
    return listener;
}

// Accepts one connection, reads the request head, answers with `bytes`, closes.
void serveOnce(int listener, const std::string& bytes)
{
    pollfd ready { listener, POLLIN, 0 };
    if (::poll(&ready, 1, 2000) <= 0)
        return;
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd in { peer, POLLIN, 0 };
        if (::poll(&in, 1, 2000) <= 0)
            break;
        ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, size_t(n));
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t n = ::send(peer, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        offset += size_t(n);
    }
    ::shutdown(peer, SHUT_WR);
    ::close(peer);
}

std::vector<std::string> linesOf(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size && lines.size() < 64; ++i) {
        if (data[i] == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (data[i] != '\r') {
            line.push_back(char(data[i]));
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool configured = [] {
        net::NetLimits limits;
        limits.maxResponseBodyBytes = 1 << 20;
        limits.maxBufferedBodyBytes = 1 << 20;
        limits.maxHeaderBytes = 16 * 1024;
        limits.maxRedirects = 0; // a Location never leads off the loopback peer
        net::setNetLimits(limits);
        return true;
    }();
    (void)configured;

    // The bytes as the server's answer.
    int port = 0;
    int listener = fuzzListener(&port);
    std::string answer(reinterpret_cast<const char*>(data), size);
    std::thread server(serveOnce, listener, answer);
    auto url = fnd::URL::URLWithString(
        fnd::String("http://127.0.0.1:" + std::to_string(port) + "/fuzz"));
    auto request = net::URLRequest::create(
        url, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 5.0);
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> error;
    net::URLConnection::sendSynchronousRequest(*request, &response, &error);
    server.join();

    // The lines as challenges and as cookies.
    std::vector<std::string> lines = linesOf(data, size);
    for (const auto& challenge : net::detail::parseChallenges(lines))
        net::detail::authorizationValue(challenge, "user", "password", "GET", "/fuzz", "0a4f113b");
    for (const auto& line : lines)
        net::HTTPCookieStorage::shared().setCookieFromString(fnd::String(line), *url);
    net::HTTPCookieStorage::shared().deleteAllCookies();
    return 0;
}
