#pragma once
// The client side of a service program: launchService starts the program
// with a fresh service name as its only argument and its end of a Unix
// socket pair as descriptor 3, and waits for the program's hello; Proxy
// sends calls over that socket and waits for each reply.
// Launch: up to 200 waits of 0.1 s on the calling thread's run loop (the
// loop runs meanwhile; the socket wakes it); a wait counts only when its
// whole slice passed without the hello, so a program that answers within
// the first slice costs none.
// Calls: two-way, one at a time (other threads wait their turn); each
// waits with poll for at most the method's deadline and does not run the
// caller's run loop. Arguments, the result and out values are checked
// against the method on both ends. A death (end of file, a bad or
// mismatched reply, a deadline passed) invalidates the proxy for good: it
// logs once, ends a child still running (SIGTERM, then SIGKILL after 1 s),
// unlinks the frame segments the client still maps (SharedFrames.hpp), and
// every later call answers delivered = false.
// Ownership: the proxy owns its socket end and keeps the task.
// Threads: call and isValid from any thread.

#include "ipc/Protocol.hpp"
#include "ipc/Wire.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Task.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ipc {

struct RemoteError {
    fnd::String name;
    fnd::String reason;
};

struct Reply {
    /// The program ran the method (or refused it with `error`).
    bool delivered = false;
    fnd::Value result;
    std::vector<fnd::Value> out; ///< one per out argument, in order
    std::optional<RemoteError> error;
};

class Proxy final : public fnd::Object {
    FND_CLASS(Proxy, fnd::Object)
public:
    /// `in`: the method's in arguments in order (out arguments are left out).
    /// Not delivered, without a death, when the method is not in the
    /// protocol or an argument does not fit it (logged).
    Reply call(std::string_view selector, std::vector<fnd::Value> in);
    bool isValid() const noexcept { return valid_.load(); }
    /// setProtocolForProxy: the methods and their deadlines.
    void setProtocol(const Protocol& protocol);
    const fnd::String& serviceName() const noexcept { return name_; }

    ~Proxy() override;

private:
    friend struct Launcher;
    Proxy(int fd, fnd::String name, fnd::Ref<fnd::Task> task, const Protocol& protocol);
    /// Needs the call turn.
    void die(const std::string& reason);
    bool sendAll(const std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point deadline, std::string* error);

    const fnd::String name_;
    const fnd::Ref<fnd::Task> task_;
    std::atomic<bool> valid_ { true };

    std::mutex mutex_; // guards busy_ and protocol_; never held across I/O
    std::condition_variable turn_;
    bool busy_ = false;
    std::shared_ptr<const Protocol> protocol_;

    // Used only by the thread holding the call turn.
    int fd_;
    uint64_t nextId_ = 1;
    FrameReader reader_;
};

struct Launched {
    fnd::Ref<fnd::Task> task; ///< null when the program could not start
    fnd::Ref<Proxy> proxy;    ///< null when no hello came in time
    int waits = 0;            ///< run-loop waits spent on the hello
};

/// Starts `program` and waits for its hello (the client steps of the frame).
Launched launchService(const fnd::String& program, const Protocol& protocol);

namespace testing {
/// Lowers the number of waits (200) and their length (0.1 s); 0 restores.
void setLaunchWaits(int limit, double seconds);
} // namespace testing

} // namespace ipc
