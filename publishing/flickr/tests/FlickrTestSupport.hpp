#pragma once
// Test support for the Flickr plug-in: the REST fake over TLS (trusted
// through NET_EXTRA_CA_FILE), a MemoryHost with throwaway publishing keys
// and its own keychain, and a plug-in linked directly, pointed at the fake.
// Helpers read the fake's request log and drive its test endpoints.

#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/MemoryHost.hpp"
#include "testing/peers/SocialRestPeer.hpp"

#include "fnd/Data.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fltest {

inline std::string uniquePath(const std::string& leaf)
{
    static int serial = 0;
    return std::filesystem::temp_directory_path().string() + "/flickr-" + std::to_string(::getpid()) + "-"
        + std::to_string(++serial) + "-" + leaf;
}

inline std::string writeFile(const std::string& leaf, const std::string& bytes)
{
    std::string path = uniquePath(leaf);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

using lumtest::socialrest::fetch;
using lumtest::socialrest::Peer;
using lumtest::socialrest::script;

/// The Flickr requests the fake saw, in order (REST calls, uploads, the authorization page).
inline std::vector<nlohmann::json> calls()
{
    std::vector<nlohmann::json> out;
    for (const auto& line : Peer::fake->requestLines()) {
        auto entry = nlohmann::json::parse(line);
        if (entry.contains("flickr"))
            out.push_back(entry);
    }
    return out;
}

inline std::string failReply(int code, const std::string& message)
{
    return "<rsp stat=\"fail\"><err code=\"" + std::to_string(code) + "\" msg=\"" + message + "\"/></rsp>";
}

/// A host and a plug-in pointed at the fake.
struct World {
    explicit World(phost::MemoryHost::Settings settings = {})
    {
        host = phost::MemoryHost::create(settings, keychain::Keychain::open(fnd::String(uniquePath("host.keychain"))));
        host->storePublishingKeys("KVWPublishServiceFlickr", fnd::String(Peer::fake->apiKey()), fnd::String(Peer::fake->secret()));
        host->registerPluginClass("KVWPublishServiceFlickr", "KVWFlickrPlugin");
        plugin = fnd::make<KVWFlickrPlugin>();
        initialised = host->initPlugin(*plugin);
        pointAtFake(*plugin);
        operation = phost::MemoryOperation::create();
        plugin->setParentOperation(operation.get());
        plugin->setURLOpener([this](const fnd::URL& url) {
            opened.push_back(url.absoluteString().str());
            return true;
        });
    }

    static void pointAtFake(KVWFlickrPlugin& plugin)
    {
        for (auto key : { kFlickrRESTHostSetting, kFlickrUploadHostSetting, kFlickrReplaceHostSetting,
                 kFlickrAuthorizationHostSetting, kFlickrWebHostSetting })
            plugin.setGlobalSetting(fnd::String(Peer::fake->host()), fnd::String(key));
    }

    /// Logs in as the user would: the page opened, approved, the token exchanged, checked and stored.
    bool logIn()
    {
        plugin->loginUsingWebView(nullptr, true);
        if (plugin->frob().isEmpty() || opened.empty())
            return false;
        // The browser shows the page (the fake checks its signature), the user approves.
        if (!fetch(opened.back()))
            return false;
        if (!fetch(Peer::fake->origin() + "/_test/flickr_approve?frob=" + plugin->frob().str()))
            return false;
        auto session = plugin->getSession();
        if (!session || !session->objectForKey(fnd::String("token")).isString())
            return false;
        auto info = plugin->loginInfoForToken(plugin->token());
        fnd::Value nsid = info->objectForKey(fnd::String("nsid"));
        if (!nsid.isString())
            return false;
        plugin->setServiceUsername(nsid.stringValue());
        return plugin->storeToken(nsid.stringValue());
    }

    fnd::Ref<phost::MemoryHost> host;
    fnd::Ref<KVWFlickrPlugin> plugin;
    fnd::Ref<phost::MemoryOperation> operation;
    std::vector<std::string> opened;
    bool initialised = false;
};

} // namespace fltest
