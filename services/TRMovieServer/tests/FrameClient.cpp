// A client process for the tests: launches TRMovieServer (argument 1),
// configures the movie at argument 2 and maps one frame, writes "<pid of
// the program> <segment name>\n", then waits until it is killed.
#include "services/protocols/ServiceProtocols.hpp"

#include "ipc/Proxy.hpp"
#include "ipc/SharedFrames.hpp"

#include "fnd/BoxedValue.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const ipc::Launched launched = ipc::launchService(fnd::String(argv[1]), services::movieFrameProtocol());
    if (!launched.proxy)
        return 1;
    const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(64, 48));
    if (!launched.proxy->call("configureMovieAtPath:forSize:andKey:", { fnd::Value(argv[2]), fnd::Value(size), fnd::Value("1") }).result.boolValue())
        return 1;
    const auto reply = launched.proxy->call("imageFromMovieForKey:atTime:", { fnd::Value("1"), fnd::Value(0.0) }).result.asDictionary();
    std::string error;
    const auto frame = reply ? ipc::openFrame(*reply, launched.proxy.get(), &error) : nullptr;
    if (!frame)
        return 1;
    std::printf("%d %s\n", int(launched.task->processIdentifier()), std::string(frame->name().utf8()).c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
