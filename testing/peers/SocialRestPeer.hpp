#pragma once
// The social REST fake as the plug-ins' test suites share it: started once
// per suite (and trusted through NET_EXTRA_CA_FILE), plain https requests to
// its test endpoints, and scripted replies.
// Threads: the test's thread.

#include "testing/peers/SocialRestFake.hpp"

#include "fnd/Data.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumtest::socialrest {

/// The fake, started once per test suite; null (and the reason) when it cannot start.
struct Peer {
    static inline lumtest::SocialRestFake* fake = nullptr;
    static inline std::string reason;
    static void start()
    {
        fake = new lumtest::SocialRestFake;
        if (auto why = fake->start()) {
            reason = *why;
            delete fake;
            fake = nullptr;
            return;
        }
        ::setenv(std::string(net::kExtraCAFileVariable).c_str(), fake->certificateAuthorityFile().c_str(), 1);
    }
    static void stop()
    {
        delete fake;
        fake = nullptr;
    }
};

/// A plain https request to the fake (its test endpoints); the body, or nullopt.
inline std::optional<std::string> fetch(const std::string& url, const std::string& postBody = {})
{
    auto request = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)));
    if (!postBody.empty()) {
        request->setHTTPMethod("POST");
        request->setHTTPBody(fnd::Data::create(postBody.data(), postBody.size()));
    }
    fnd::Ref<fnd::Error> error;
    auto data = net::URLConnection::sendSynchronousRequest(*request, nullptr, &error);
    if (!data)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

/// Queues `reply` (any bytes) as the fake's next answers to `method` ("upload" and "replace" too).
inline void script(const std::string& method, const std::string& reply, int count = 1)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string encoded;
    for (unsigned char c : reply) {
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
    }
    fetch(Peer::fake->origin() + "/_test/script",
        nlohmann::json({ { "method", method }, { "reply_hex", encoded }, { "count", count } }).dump());
}

} // namespace lumtest::socialrest
