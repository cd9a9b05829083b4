// A service program for the tests. IPC_TEST_MODE=silent never says hello
// (it waits until the client closes its end); =wrongid and =huge forge a
// bad reply; otherwise it serves the test protocol through runService.
#include "TestProtocol.hpp"

#include "ipc/Service.hpp"
#include "ipc/Wire.hpp"

#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This program plays the service end of a connection, either correctly or in one chosen wrong way.
// main reads the mode from the environment: two modes go to forge, which writes its frames
// straight to the service descriptor, one only waits, and otherwise runService passes the decoded
// calls to this handler. The handler picks its answer by selector, mostly fixed values chosen to
// strain one encoding each. It also keeps the arguments of the latest call, so that a client can
// ask afterwards what arrived.
class TestRoot final : public ipc::Handler {
public:
    // Results for out parameters are assigned by index, counting the out parameters alone, so the
    // caller must pass `out` already sized: three entries for the two selectors that fill it.
    fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) override
    {
        // Asking for the last arguments must not replace them with its own empty list.
        if (selector != "lastArguments") {
            auto kept = fnd::Array::createMutable();
            // An array cannot hold nil, so a nil argument is kept as the null object and the
            // positions stay right.
            for (const fnd::Value& v : in)
                kept->addObject(v.isNil() ? fnd::Value::null() : v);
            last_ = kept;
        }
        if (selector == "echo:")
            return in[0];
        if (selector == "pathLength:") // the client's lax protocol may send a dictionary: never reached then
            return fnd::Value(int64_t(in[0].asString().length()));
        // The data alone is as long as a whole frame may be, so with the reply around it the frame
        // is over the limit.
        if (selector == "bigResult")
            return fnd::Value(fnd::Data::dataWithLength(ipc::kMaxFrameBytes));
        // Negative on purpose: a 16-bit result read as unsigned would give 65408.
        if (selector == "status")
            return fnd::Value(int16_t(-128));
        // The argument is in seconds: 0.5 sleeps 500000 microseconds, past the method's 300 ms
        // deadline.
        if (selector == "sleepFor:") {
            ::usleep(useconds_t(in[0].doubleValue() * 1e6));
            return {};
        }
        if (selector == "lastArguments")
            return fnd::Value(last_);
        if (selector == "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:") {
            out[0] = fnd::Value(29.97);
            // "$" is also the key that marks tagged values on the wire, so this plain dictionary
            // must come back as it was.
            out[1] = fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("kept") } }));
            out[2] = fnd::Value();
            return {};
        }
        if (selector == "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:")
            return in[0].isNil() ? fnd::Value() : fnd::Value(fnd::Data::create("SETTINGS", 8));
        if (selector == "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::") {
            // Ten bytes match the encoding ISSS without padding: 4 + 3 x 2.
            const uint8_t record[10] = { 'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1 };
            out[0] = fnd::Value();
            out[1] = fnd::Value(fnd::Data::create(record, sizeof record));
            out[2] = fnd::Value();
            return fnd::Value(true);
        }
        if (selector == "setColorInfo:andGamma:ofMovieAtPath:")
            return {};
        return {};
    }

private:
    // Starts as an empty array, so a question before any other call gets an empty list and not
    // nil.
    fnd::Ref<fnd::Array> last_ = fnd::Array::create();
};

} // namespace

// Says hello as runService would, then answers the first request with a
// reply of the wrong id (or, with "huge", a length above 4 MiB).
int forge(const char* name, bool huge)
{
    std::string error;
    const auto hello = ipc::encodeFrame(*fnd::Dictionary::create({ { fnd::Value("hello"), fnd::Value(name) },
        { fnd::Value("protocol"), fnd::Value("IPCTestService") }, { fnd::Value("pid"), fnd::Value(int64_t(::getpid())) },
        { fnd::Value("v"), fnd::Value(1) } }), &error);
    ::send(ipc::kServiceDescriptor, hello.data(), hello.size(), MSG_NOSIGNAL);
    // Waiting for the request keeps the forged reply from going out before there is a call to
    // answer. Its content is not used.
    uint8_t buffer[4096];
    ::recv(ipc::kServiceDescriptor, buffer, sizeof buffer, 0);
    auto reply = ipc::encodeFrame(*fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(99) }, { fnd::Value("r"), fnd::Value("x") },
        { fnd::Value("o"), fnd::Value(fnd::Array::create()) } }), &error);
    // The length reads 0x00400001 = 4194305, one more than 4 MiB, with only two bytes after it.
    if (huge)
        reply = { 0x00, 0x40, 0x00, 0x01, 0, 0 };
    ::send(ipc::kServiceDescriptor, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Stays until the client sends more or closes its end, so the client meets the bad reply
    // before the end of the stream.
    pollfd p { ipc::kServiceDescriptor, POLLIN, 0 };
    ::poll(&p, 1, -1);
    return 4;
}

int main(int argc, char** argv)
{
    // forge needs the name in argv[1] for its hello; without it these modes fall through to the
    // ordinary service.
    if (const char* mode = std::getenv("IPC_TEST_MODE"); mode && argc > 1 && (std::string_view(mode) == "wrongid" || std::string_view(mode) == "huge"))
        return forge(argv[1], std::string_view(mode) == "huge");
    if (const char* mode = std::getenv("IPC_TEST_MODE"); mode && std::string_view(mode) == "silent") {
        pollfd p { ipc::kServiceDescriptor, POLLIN, 0 };
        ::poll(&p, 1, -1);
        return 3;
    }
    TestRoot root;
    return ipc::runService(argc, argv, ipctest::testProtocol(), root);
}
