#pragma once
// The program side's request handling, apart from its socket: bytes in,
// reply frames out, and whether the connection must end.
#include "ipc/Protocol.hpp"
#include "ipc/Service.hpp"
#include "ipc/Wire.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ipc {

class Dispatcher {
public:
    /// `send` writes a reply frame; false when the peer is gone.
    using Send = std::function<bool(const std::vector<uint8_t>&)>;
    Dispatcher(const Protocol& protocol, Handler& root, Send send) : protocol_(protocol), root_(root), send_(std::move(send)) { }

    /// Serves every whole request in the bytes; false (with the reason,
    /// empty when the peer went or asked for it) when the connection ends.
    bool feed(const uint8_t* bytes, size_t length, std::string* reason);

private:
    bool serve(const fnd::Dictionary& request, std::string* reason);
    /// Checks and runs one request; false when the reply cannot be sent.
    bool call(const fnd::Value& id, const std::string& name, std::vector<fnd::Value>& in);
    bool reply(const fnd::Dictionary& message);
    bool refuse(const fnd::Value& id, std::string_view name, const std::string& why);

    const Protocol& protocol_;
    Handler& root_;
    Send send_;
    FrameReader reader_;
    uint64_t lastId_ = 0;
};

} // namespace ipc
