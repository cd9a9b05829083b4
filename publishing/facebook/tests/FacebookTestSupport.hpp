#pragma once
// Test support for the Facebook plug-in: the REST fake over TLS (trusted
// through NET_EXTRA_CA_FILE), a MemoryHost with throwaway publishing keys
// and its own keychain, and a plug-in linked directly, pointed at the fake.
// Helpers read the fake's request log and drive its test endpoints.

#include "publishing/facebook/FacebookValues.hpp"
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/MemoryHost.hpp"
#include "testing/peers/SocialRestPeer.hpp"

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

using lumtest::socialrest::fetch;
using lumtest::socialrest::Peer;
using lumtest::socialrest::script;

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
