#pragma once
// Test support for the Flickr plug-in: the REST fake over TLS (trusted
// through NET_EXTRA_CA_FILE), a MemoryHost with throwaway publishing keys
// and its own keychain, and a plug-in linked directly, pointed at the fake.
// Helpers read the fake's request log and drive its test endpoints.

#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/MemoryHost.hpp"
#include "testing/peers/SocialRestFake.hpp"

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
