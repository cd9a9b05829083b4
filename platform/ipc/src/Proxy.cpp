// The client's proxy: calls, replies, deadlines and death.
#include "ipc/Proxy.hpp"

#include "FrameRegistry.hpp"
#include "Socket.hpp"

#include "ipc/Wire.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"

#include <csignal>
#include <unistd.h>

FND_DEFINE_CLASS(ipc::Proxy)

namespace ipc {
namespace {

// The reply's out values and result, checked against the method.
bool readReply(const Method& method, const fnd::Dictionary& message, Reply& reply, std::string* fault)
{
    // An "e" entry means the remote method failed, and then "r" and "o" are not looked at. The
    // answer is true all the same: the exchange itself worked, so the connection lives on and call
    // marks the reply as delivered.
    const fnd::Value remote = message.objectForKey(fnd::Value("e"));
    if (remote) {
        const auto e = remote.asDictionary();
        if (!e || !e->objectForKey(fnd::Value("name")).isString()) {
            *fault = "a malformed error reply";
            return false;
        }
        reply.error = RemoteError { e->objectForKey(fnd::Value("name")).asString(), e->objectForKey(fnd::Value("reason")).stringValue() };
        // The reply is rebuilt around the error, with an empty result and one empty value per out
        // argument, so its shape matches that of a normal reply.
        reply = Reply { false, emptyValue(method.result), {}, reply.error };
        for (const ArgumentType& a : method.arguments)
            if (a.isOut())
                reply.out.push_back(emptyValue(a));
        return true;
    }
    std::string error;
    const auto result = fromWire(message.objectForKey(fnd::Value("r")), &error);
    if (!result) {
        *fault = "a reply result that is " + error;
        return false;
    }
    if (std::string why = checkValue(method.result, *result); !why.empty()) {
        *fault = "a result that is " + why;
        return false;
    }
    reply.result = method.result.kind == ArgumentType::Kind::Void ? fnd::Value() : *result;
    const auto outs = message.objectForKey(fnd::Value("o")).asArray();
    // The array is required even when the method has no out values, and then it must be empty. The
    // exact count keeps the indexing below in range.
    if (!outs || outs->count() != method.outCount()) {
        *fault = "a reply without its out values";
        return false;
    }
    size_t next = 0;
    for (const ArgumentType& a : method.arguments) {
        if (!a.isOut())
            continue;
        const auto value = fromWire(outs->values()[next++], &error);
        if (!value) {
            *fault = "an out value that is " + error;
            return false;
        }
        if (std::string why = checkValue(a, *value); !why.empty()) {
            *fault = "an out value that is " + why;
            return false;
        }
        reply.out.push_back(*value);
    }
    return true;
}

// What a call that did not reach the program answers: nil, NO or 0, and
// the same for each out value.
Reply notDelivered(const Method* method)
{
    Reply reply;
    if (!method)
        return reply;
    // There is one entry per out argument even on failure, so a caller can index the out values
    // without looking at `delivered` first.
    reply.result = emptyValue(method->result);
    for (const ArgumentType& a : method->arguments)
        if (a.isOut())
            reply.out.push_back(emptyValue(a));
    return reply;
}

} // namespace

// Takes over the descriptor and works on its own copy of the protocol.
Proxy::Proxy(int fd, fnd::String name, fnd::Ref<fnd::Task> task, const Protocol& protocol)
    : name_(std::move(name)), task_(std::move(task)), protocol_(std::make_shared<Protocol>(protocol)), fd_(fd)
{
}

// The descriptor is closed only here. die merely shuts it down, so the number cannot be reused for
// another file while this proxy still refers to it.
Proxy::~Proxy()
{
    if (fd_ >= 0)
        ::close(fd_);
    frames::forgetOwner(this);
}

// Swaps the pointer and leaves the old table untouched. A call already under way holds its own
// reference and finishes with the protocol it started with.
void Proxy::setProtocol(const Protocol& protocol)
{
    auto copy = std::make_shared<const Protocol>(protocol);
    std::lock_guard guard(mutex_);
    protocol_ = std::move(copy);
}

// Writes the whole frame or fails. Partial sends move `sent` forward: of 100000 bytes, a first
// send of 60000 leaves 40000 for the next round. A full socket buffer is waited out, but only
// until the deadline.
bool Proxy::sendAll(const std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point deadline, std::string* error)
{
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it the SIGPIPE could end
        // this process.
        const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = socket::waitFor(fd_, POLLOUT, deadline);
            if (ready > 0)
                continue;
            *error = ready == 0 ? "the call's deadline passed" : "the connection failed";
            return false;
        }
        *error = "the connection is closed";
        return false;
    }
    return true;
}

// One request and its reply at a time. The call waits for its turn, checks the arguments, sends
// the frame and reads until the reply is complete. Mistakes in the arguments are logged and leave
// the connection usable, while anything that goes wrong once sending has begun ends the proxy,
// because the stream can no longer be matched to calls.
Reply Proxy::call(std::string_view selector, std::vector<fnd::Value> in)
{
    std::shared_ptr<const Protocol> protocol;
    {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return !busy_; });
        busy_ = true;
        protocol = protocol_;
    }
    // Gives the turn back on every return path. The mutex is held only to change the flag, not
    // during the call, so nextId_ and reader_ are protected by the turn itself.
    struct TurnEnd {
        Proxy& p;
        ~TurnEnd()
        {
            {
                std::lock_guard guard(p.mutex_);
                p.busy_ = false;
            }
            p.turn_.notify_one();
        }
    } turnEnd { *this };

    const Method* method = protocol->method(selector);
    if (!method) {
        fnd::logText("ipc: " + protocol->name() + " has no method " + std::string(selector));
        return Reply {};
    }
    Reply reply = notDelivered(method);
    // Tested after the turn is obtained, so calls that queued behind one that killed the proxy
    // return at once.
    if (!valid_)
        return reply;
    std::string error;
    auto arguments = fnd::Array::createMutable(in.size());
    size_t next = 0;
    for (const ArgumentType& a : method->arguments) {
        // Out arguments are not part of `in`; their values come back with the reply.
        if (a.isOut())
            continue;
        if (next >= in.size()) {
            fnd::logText("ipc: too few arguments for " + method->selector);
            return reply;
        }
        if (std::string why = checkValue(a, in[next]); !why.empty()) {
            fnd::logText("ipc: argument " + std::to_string(next + 1) + " of " + method->selector + " is " + why);
            return reply;
        }
        arguments->addObject(toWire(in[next++], &error));
        if (!error.empty()) {
            fnd::logText("ipc: argument of " + method->selector + ": " + error);
            return reply;
        }
    }
    if (next != in.size()) {
        fnd::logText("ipc: too many arguments for " + method->selector);
        return reply;
    }
    // Ids go up by one per request sent: one that cannot be sent takes none.
    const uint64_t id = nextId_;
    auto request = fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(id) }, { fnd::Value("s"), fnd::Value(method->selector) },
        { fnd::Value("a"), fnd::Value(arguments) } });
    const auto frame = encodeFrame(*request, &error);
    if (frame.empty()) {
        fnd::logText("ipc: call " + method->selector + " cannot be sent: " + error);
        return reply;
    }
    ++nextId_;
    // A single deadline covers both sending and waiting for the reply. It starts here, so time
    // spent waiting for the turn does not count.
    const auto deadline = std::chrono::steady_clock::now() + method->deadline;
    if (!sendAll(frame, deadline, &error)) {
        // Part of the frame may already be out, and the service would take the next request for
        // the rest of it.
        die(error + " (" + method->selector + ")");
        return notDelivered(method);
    }
    FrameReader& reader = reader_;
    for (;;) {
        fnd::Ref<fnd::Dictionary> message;
        // The reader is asked before the socket is waited on, since it may already hold a complete
        // frame. It belongs to the proxy, so bytes left over from one call are still there for the
        // next.
        const auto status = reader.next(message, &error);
        if (status == FrameReader::Status::Bad) {
            die("the reply is " + error);
            return notDelivered(method);
        }
        if (status == FrameReader::Status::Frame) {
            const fnd::Value replyId = message->objectForKey(fnd::Value("i"));
            // Only one request is ever outstanding, so a different id means the two sides are out
            // of step.
            if (!replyId.isInteger() || replyId.unsignedIntegerValue() != id) {
                die("a reply with a wrong id");
                return notDelivered(method);
            }
            // The reply was filled with empty out values beforehand; without this the real ones
            // would be added behind them.
            reply.out.clear();
            if (!readReply(*method, *message, reply, &error)) {
                die("the reply holds " + error);
                return notDelivered(method);
            }
            reply.delivered = true;
            return reply;
        }
        const int ready = socket::waitFor(fd_, POLLIN, deadline);
        // Ending the proxy is deliberate here: a late reply would otherwise be read as the answer
        // to the next call.
        if (ready == 0) {
            die("no reply to " + method->selector + " within its deadline");
            return notDelivered(method);
        }
        uint8_t buffer[65536];
        // A count of 0 means the peer has closed. EAGAIN and EINTR only lead back to another wait
        // under the same deadline.
        const ssize_t n = ready > 0 ? ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
        if (n > 0)
            reader.append(buffer, size_t(n));
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else {
            die("the service closed the connection");
            return notDelivered(method);
        }
    }
}

void Proxy::die(const std::string& reason)
{
    // The exchange lets just one caller through, so the clean-up runs once however often die is
    // called.
    if (!valid_.exchange(false))
        return;
    fnd::logText("ipc: the service " + std::string(name_.utf8()) + " is gone: " + reason);
    ::shutdown(fd_, SHUT_RDWR);
    // The service can no longer remove its shared segments, so the names this client still maps
    // are unlinked for it.
    frames::unlinkFramesOf(this);
    // The program gets one second to exit after being asked to, and is then killed. The calling
    // thread waits during that time and still holds the turn.
    if (task_ && task_->isRunning()) {
        task_->terminate();
        if (!task_->waitUntilExit(fnd::Date::dateWithTimeIntervalSinceNow(1.0)) && task_->isRunning())
            ::kill(task_->processIdentifier(), SIGKILL);
    }
}

} // namespace ipc
