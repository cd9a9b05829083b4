// A client process for the tests: launches the service given as its
// argument (speaking the test protocol, or the protocol named by a second
// argument, with no methods), writes "<pid of the service>\n" to standard
// output once the proxy is there (or "none\n"), then waits until it is
// killed.
#include "TestProtocol.hpp"

#include "ipc/Proxy.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const ipc::Protocol named(argc > 2 ? argv[2] : "", {});
    const ipc::Launched launched = ipc::launchService(fnd::String(argv[1]), argc > 2 ? named : ipctest::testProtocol());
    if (!launched.proxy) {
        std::printf("none\n");
        return 1;
    }
    std::printf("%d\n", int(launched.task->processIdentifier()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
