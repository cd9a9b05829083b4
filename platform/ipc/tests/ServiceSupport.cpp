/*
 * Runs test programs with a socket or pipe under the test's control and reads what they send, each
 * wait bounded by a deadline. startRaw gives the child one end of a socket pair as descriptor 3,
 * and the RawService it returns owns both the other end and the task. sendInOneWrite builds its
 * bytes with requestFrame, sends them together and collects the answers through readFrames;
 * isRefusal and isReply then judge single frames. The hello is still unread after startRaw, so it
 * is the first frame or text a reader meets.
 */
#include "ServiceSupport.hpp"

#include "ipc/Wire.hpp"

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
        // The cast truncates, so 0.6 ms left counts as 0 and ends the loop. A negative value never
        // reaches poll, where it would mean waiting without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return text;
        pollfd p { fd, POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // when to give up.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of file and a read error end alike: the caller gets what was gathered so far.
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
    // Our end is closed first, then a program still running is terminated and waited for, so no
    // child outlives its test.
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
    // On a failed launch the task is null while fd is still set, so callers test the task, not the
    // descriptor.
    if (!raw.task->launch())
        raw.task = nullptr;
    ::close(pair[1]);
    raw.fd = pair[0];
    return raw;
}

std::vector<uint8_t> requestFrame(int64_t id, std::string_view selector, const fnd::Ref<fnd::Array>& arguments)
{
    // Values go as they travel (a size as its tagged form); what is already
    // in wire form, tagged dictionaries included, stays as it is.
    std::string error;
    auto wire = fnd::Array::createMutable(arguments->count());
    for (const fnd::Value& argument : arguments->values()) {
        // Containers skip toWire so that a test can send a malformed tagged value exactly as
        // written; toWire could wrap or reject it.
        const bool plain = argument.is<fnd::Array>() || argument.is<fnd::Dictionary>();
        wire->addObject(plain ? argument : ipc::toWire(argument, &error));
    }
    return ipc::encodeFrame(*fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(id) }, { fnd::Value("s"), fnd::Value(selector) },
                                { fnd::Value("a"), fnd::Value(wire) } }),
        &error);
}

std::vector<fnd::Ref<fnd::Dictionary>> readFrames(int fd, size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ipc::FrameReader reader;
    std::vector<fnd::Ref<fnd::Dictionary>> frames;
    while (frames.size() < count) {
        fnd::Ref<fnd::Dictionary> message;
        std::string error;
        // Frames already buffered are taken before polling: when one read brings the hello and
        // five answers, waiting for more input first would stall with all six in hand.
        const auto status = reader.next(message, &error);
        if (status == ipc::FrameReader::Status::Bad)
            return frames;
        if (status == ipc::FrameReader::Status::Frame) {
            frames.push_back(message);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return frames;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return frames;
        reader.append(buffer, size_t(n));
    }
    return frames;
}

std::vector<fnd::Ref<fnd::Dictionary>> sendInOneWrite(const RawService& raw, const std::vector<RawRequest>& requests)
{
    std::vector<uint8_t> bytes;
    int64_t id = 0;
    for (const RawRequest& request : requests) {
        // Ids run from 1 in request order, so the answer to requests[0] has id 1 and lands in
        // frames[1], behind the hello.
        const auto frame = requestFrame(++id, request.selector, request.arguments);
        if (frame.empty())
            return {};
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test. A partial send counts as failure.
    if (::send(raw.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        return {};
    return readFrames(raw.fd, 1 + requests.size());
}

fnd::Value taggedNil() { return fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("nil") } })); }

bool isRefusal(const fnd::Dictionary& frame, int64_t id, std::string_view name)
{
    // A frame without "e" gives a null dictionary here, so a normal reply is no refusal.
    const auto e = frame.objectForKey(fnd::Value("e")).asDictionary();
    return frame.objectForKey(fnd::Value("i")).integerValue() == id && e && e->objectForKey(fnd::Value("name")).stringValue() == name;
}

bool isReply(const fnd::Dictionary& frame, int64_t id)
{
    return frame.objectForKey(fnd::Value("i")).integerValue() == id && !frame.containsKey(fnd::Value("e"))
        && frame.objectForKey(fnd::Value("o")).is<fnd::Array>();
}

} // namespace ipctest
