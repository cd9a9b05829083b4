// A service program for the tests. IPC_TEST_MODE=silent never says hello
// (it waits until the client closes its end); otherwise it serves the test
// protocol through runService.
#include "TestProtocol.hpp"

#include "ipc/Service.hpp"

#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace {

class TestRoot final : public ipc::Handler {
public:
    fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) override
    {
        if (selector != "lastArguments") {
            auto kept = fnd::Array::createMutable();
            for (const fnd::Value& v : in)
                kept->addObject(v.isNil() ? fnd::Value::null() : v);
            last_ = kept;
        }
        if (selector == "echo:")
            return in[0];
        if (selector == "pathLength:") // the client's lax protocol may send a dictionary: never reached then
            return fnd::Value(int64_t(in[0].asString().length()));
        if (selector == "status")
            return fnd::Value(int16_t(-128));
        if (selector == "sleepFor:") {
            ::usleep(useconds_t(in[0].doubleValue() * 1e6));
            return {};
        }
        if (selector == "lastArguments")
            return fnd::Value(last_);
        if (selector == "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:") {
            out[0] = fnd::Value(29.97);
            out[1] = fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("kept") } }));
            out[2] = fnd::Value();
            return {};
        }
        if (selector == "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:")
            return in[0].isNil() ? fnd::Value() : fnd::Value(fnd::Data::create("SETTINGS", 8));
        if (selector == "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::") {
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
    fnd::Ref<fnd::Array> last_ = fnd::Array::create();
};

} // namespace

int main(int argc, char** argv)
{
    if (const char* mode = std::getenv("IPC_TEST_MODE"); mode && std::string_view(mode) == "silent") {
        pollfd p { ipc::kServiceDescriptor, POLLIN, 0 };
        ::poll(&p, 1, -1);
        return 3;
    }
    TestRoot root;
    return ipc::runService(argc, argv, ipctest::testProtocol(), root);
}
