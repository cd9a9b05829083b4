#pragma once
// Test support for the Facebook plug-in: the REST fake over TLS (trusted
// through NET_EXTRA_CA_FILE), a MemoryHost with throwaway publishing keys
// and its own keychain, and a plug-in linked directly, pointed at the fake.
// Helpers read the fake's request log and drive its test endpoints.

#include "publishing/facebook/FacebookValues.hpp"
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/MemoryHost.hpp"
#include "testing/peers/SocialRestFake.hpp"

#include "fnd/Data.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fbtest {

inline fnd::String S(std::string_view text) { return fnd::String(text); }

inline std::string uniquePath(const std::string& leaf)
{
    static int serial = 0;
    return std::filesystem::temp_directory_path().string() + "/fb-" + std::to_string(::getpid()) + "-"
        + std::to_string(++serial) + "-" + leaf;
}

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

/// Queues `reply` (any bytes) as the fake's next answers to `method`.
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

inline void control(const nlohmann::json& order) { fetch(Peer::fake->origin() + "/_test/control", order.dump()); }

inline std::vector<nlohmann::json> requests()
{
    std::vector<nlohmann::json> out;
    for (const auto& line : Peer::fake->requestLines())
        out.push_back(nlohmann::json::parse(line));
    return out;
}

/// The REST calls the fake saw, in order.
inline std::vector<nlohmann::json> calls()
{
    std::vector<nlohmann::json> out;
    for (auto& line : requests())
        if (line["path"] == "/restserver.php")
            out.push_back(line);
    return out;
}

/// A host and a plug-in pointed at the fake.
struct World {
    explicit World(phost::MemoryHost::Settings settings = {})
    {
        host = phost::MemoryHost::create(settings, keychain::Keychain::open(fnd::String(uniquePath("host.keychain"))));
        host->storePublishingKeys("KVWPublishServiceFacebook", fnd::String(Peer::fake->apiKey()), fnd::String(Peer::fake->secret()));
        host->registerPluginClass("KVWPublishServiceFacebook", "KVWFacebookPlugin");
        plugin = fnd::make<KVWFacebookPlugin>();
        initialised = host->initPlugin(*plugin);
        plugin->setGlobalSetting(fnd::String(Peer::fake->host()), fnd::String(kFacebookRESTHostSetting));
        plugin->setGlobalSetting(fnd::String(Peer::fake->host()), fnd::String(kFacebookWebHostSetting));
        operation = phost::MemoryOperation::create();
        plugin->setParentOperation(operation.get());
    }

    /// Logs in as the user would: token, login page approved, session exchanged and stored.
    bool logIn()
    {
        plugin->getLoginURL(true, true);
        if (plugin->token().isEmpty())
            return false;
        if (!fetch(Peer::fake->origin() + "/_test/approve?auth_token=" + plugin->token().str()))
            return false;
        auto session = plugin->getSession();
        return session && plugin->storeSession(*session);
    }

    fnd::Ref<phost::MemoryHost> host;
    fnd::Ref<KVWFacebookPlugin> plugin;
    fnd::Ref<phost::MemoryOperation> operation;
    bool initialised = false;
};

} // namespace fbtest
