/*
 * Gives the network tests a local server and a way to watch a load. A test starts the server with
 * startPythonServer, builds an address with local and a request with requestFor, and passes a
 * Recorder to the connection as its delegate. The callbacks need the current run loop, so the test
 * then calls runUntil, usually until the recorder's `done` is set, and reads the recorded fields
 * afterwards. The recorder must stay alive while the connection can still report to it.
 */
#pragma once
// Test peers: local server processes started on 127.0.0.1 (they print
// "PORT <n>" once listening, or are polled until their port accepts), a
// temporary folder, a bounded run of the current run loop, and a delegate
// that records what a connection reports.

#include "fnd/Data.hpp"
#include "fnd/RunLoop.hpp"
#include "net/CookieStorage.hpp"
#include "net/URLConnection.hpp"
#include "testing/PeerProcess.hpp"
#include "testing/RunLoopWait.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nettest {

// NET_TEST_DATA_DIR must be defined by the build as a string literal.
inline std::string dataFile(const char* name)
{
    return std::string(NET_TEST_DATA_DIR) + "/" + name;
}

// `command -v` is built into the shell and exits with 0 only when it finds the name; its output is
// discarded.
inline bool hasProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool portAccepts(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Binding to port 0, which the zeroed address holds, makes the system choose an unused port;
// getsockname then reads which one. The socket is closed before returning, so the number is not
// reserved. That also makes it usable as a port where nothing listens.
inline int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

using Process = lumtest::PeerProcess;

/// The Python test server (origin or proxy), or port 0 when it cannot start.
inline bool startPythonServer(Process& process, const std::vector<std::string>& extra = {})
{
    // Checked first, so a machine without python3 gives false and the fixtures can skip their
    // tests.
    if (!hasProgram("python3"))
        return false;
    std::vector<std::string> argv = { "python3", dataFile("http_test_server.py") };
    argv.insert(argv.end(), extra.begin(), extra.end());
    return process.start(argv, true);
}

/// Runs the current run loop until `done` or `seconds` pass; true when done.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20.0)
{
    // The time limit is cut to whole milliseconds: 0.3 seconds becomes 300.
    return lumtest::runLoopUntil(fnd::RunLoop::current(), done,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)),
        std::chrono::milliseconds(50));
}

/// A fresh temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path().string()) { }
    explicit TempFolder(const std::string& parent)
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable string. The
        // parent folder has to exist already.
        std::string pattern = parent + "/nettest-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

private:
    std::string path_;
};

/// Records every callback.
class Recorder : public net::URLConnectionDelegate {
public:
    fnd::Ref<net::URLRequest> willSendRequest(net::URLConnection&, fnd::Ref<net::URLRequest> request,
        const fnd::Ref<net::URLResponse>& redirect) override
    {
        // The redirect response is null for the first request, which is how "send" and "redirect"
        // are told apart.
        if (redirect)
            redirects.push_back(redirect);
        events.push_back(redirect ? "redirect" : "send");
        // The hook sees redirects only, never the first request. It may return a changed request,
        // or null to refuse; without a hook the redirect is followed as proposed.
        if (redirect && onRedirect)
            return onRedirect(request);
        return request;
    }
    void didReceiveAuthenticationChallenge(net::URLConnection& connection, net::URLAuthenticationChallenge& challenge) override
    {
        events.push_back("challenge");
        failureCounts.push_back(challenge.previousFailureCount());
        // A challenge must be answered or the load would keep waiting, so without a hook it goes
        // on without a credential.
        if (onChallenge)
            onChallenge(connection, challenge);
        else
            connection.continueWithoutCredentialForAuthenticationChallenge(challenge);
    }
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& answer) override
    {
        events.push_back("response");
        // Stays null when the answer is not an HTTP response; plainResponse keeps it in either
        // case.
        response = fnd::dynamicRefCast<net::HTTPURLResponse>(answer);
        plainResponse = answer;
        // A new response starts a new body, so bytes of an earlier one are not mixed in.
        body.clear();
        threads.push_back(std::this_thread::get_id());
    }
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override
    {
        body.append(reinterpret_cast<const char*>(data.bytes()), data.length());
        dataCallbacks++;
        threads.push_back(std::this_thread::get_id());
        if (onData)
            onData();
    }
    void didSendBodyData(net::URLConnection&, int64_t, int64_t total, int64_t expected) override
    {
        // Both values are overwritten on each call, so after the load they hold the final totals.
        lastSent = total;
        expectedSend = expected;
    }
    void didFinishLoading(net::URLConnection&) override
    {
        events.push_back("finish");
        threads.push_back(std::this_thread::get_id());
        // Set on finish and on failure alike, so tests check `error` to tell them apart. A
        // cancelled load sets neither.
        done = true;
    }
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& failure) override
    {
        events.push_back("fail");
        error = failure;
        done = true;
    }

    std::vector<std::string> events;
    std::vector<fnd::Ref<net::URLResponse>> redirects;
    std::vector<int> failureCounts;
    std::vector<std::thread::id> threads;
    fnd::Ref<net::HTTPURLResponse> response;
    fnd::Ref<net::URLResponse> plainResponse;
    std::string body;
    int dataCallbacks = 0;
    int64_t lastSent = 0;
    int64_t expectedSend = 0;
    fnd::Ref<fnd::Error> error;
    bool done = false;
    // The hooks are optional and run inside the callbacks. Set them before the run loop runs, or
    // early callbacks will miss them.
    std::function<fnd::Ref<net::URLRequest>(fnd::Ref<net::URLRequest>)> onRedirect;
    std::function<void(net::URLConnection&, net::URLAuthenticationChallenge&)> onChallenge;
    std::function<void()> onData;
};

inline fnd::Ref<net::URLRequest> requestFor(const std::string& url)
{
    return net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)));
}

// The path is appended as it is, so it must bring its own leading slash: port 8080 and "/echo" end
// in ":8080/echo".
inline std::string local(int port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace nettest
