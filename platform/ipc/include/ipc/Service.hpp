#pragma once
// The program side of a service: runService is the whole of a service
// program's main. It checks the argument (none: 255), takes descriptor 3,
// which must be a Unix stream socket whose peer is the parent process of
// the same user (else "Failed registering export settings server" and 0),
// sends the hello, and serves calls one at a time on the main run loop.
// Every request is checked against the protocol before the handler runs:
// a wrong-kind argument or an unknown method gets an error reply and
// serving goes on; a malformed frame, a frame above 4 MiB or a wrong id
// ends the connection. At end of file, hang-up or a bad frame it calls
// hostAppDied() and ends the process with _exit(255).
// Threads: the handler runs on the thread that called runService.

#include "ipc/Protocol.hpp"

#include "fnd/Value.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace ipc {

class Handler {
public:
    virtual ~Handler() = default;
    /// Runs a method. `in` holds the in arguments; `out` comes sized to the
    /// out arguments, each nil (or 0), for the method to fill.
    virtual fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) = 0;
    /// Clean-up before the process ends with 255 (the client is gone).
    virtual void hostAppDied() { }
};

int runService(int argc, char** argv, const Protocol& protocol, Handler& root);

/// The descriptor the client's end arrives on.
inline constexpr int kServiceDescriptor = 3;

} // namespace ipc
