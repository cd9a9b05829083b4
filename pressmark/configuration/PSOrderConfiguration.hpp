#pragma once
// The client configuration of every print service: where the order server
// is, its environment, the status messages to show before an order starts
// and the size of the final panel. One file from the configuration server
// covers all services, with a "default" entry that each service's entry is
// laid over (a shallow merge: the service's entries win). A developer may
// name a local file instead: "PSAltConfigFile" in the library's own
// user-defaults domain (a setting). An entry without server messages is
// fetched once per process; one with a message is fetched again on every
// lookup, so that a message disappears as soon as the server drops it.
//
// The configuration server is the library's setting (host, and scheme:
// https; plain http only to a loopback host), and its host must pass the
// maker-host test. Downloaded bytes are read as the system's sequential
// archive holding only property-list classes (checked before anything is
// unarchived), else as UTF-8 property-list text: nothing else is ever made
// from them. The alternate file is read the same way.
// Ownership: sharedInstance() lives for the process; lookups answer the
// cached dictionaries (shared, not copies).
// Threads: main thread only; fetches are synchronous (up to 30 s each).

#include "pressmark/http/PSRequestHandler.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string_view>

inline constexpr std::string_view PSDefaultConfigurationDictionaryKey = "default";
inline constexpr std::string_view ISCommerceServerHostKey = "CommerceServerHost";
inline constexpr std::string_view ISCommerceServerPathKey = "CommerceServerPath";
inline constexpr std::string_view ISEnvironmentKey = "ISEnvironment";
inline constexpr std::string_view PSConfigurationServerMessageKey = "serverStatus";
inline constexpr std::string_view PSConfigurationServerMessageURLKey = "serverMessageURL";
inline constexpr std::string_view PSConfigurationServerUnavailableMessageKey = "unavailableServerStatus";
inline constexpr std::string_view PSConfigurationServerUnavailableMessageURLKey = "unavailableServerMessageURL";
inline constexpr std::string_view ISRezIrazuvavServiceVersionListKey = "ISVersionList";
inline constexpr std::string_view PSFinalPanelWidth = "FinalPanelWidth";
inline constexpr std::string_view PSFinalPanelHeight = "FinalPanelHeight";
inline constexpr std::string_view PSRezIrazuvavProtocolVersionString = "400";
inline constexpr std::string_view PSURLConfigurationPathFormatString
    = "/configurations/interrezirazuvav/orderinitializer/%@/clientConfiguration.plist";
inline constexpr std::string_view PSURLDefaultConfigurationPathString
    = "/configurations/interrezirazuvav/orderinitializer/clientConfiguration.plist";
/// The user-defaults key of the alternate configuration file.
inline constexpr std::string_view PSAlternateConfigurationFileKey = "PSAltConfigFile";

class PSOrderConfiguration final : public fnd::Object, public PSRequestHandlerDelegate {
    FND_CLASS(PSOrderConfiguration, fnd::Object)
    /// The process's configuration object, made on first use.
    static PSOrderConfiguration& sharedInstance();
    /// A separate object with an empty cache (the library uses sharedInstance).
    static fnd::Ref<PSOrderConfiguration> create();

    /// The service's configuration dictionary; may fetch synchronously. Nil
    /// when neither the service nor "default" has an entry.
    fnd::Ref<fnd::Dictionary> configurationForServiceName(const fnd::String& serviceName);
    /// Forgets the service's cached entry.
    void reloadConfigurationForServiceName(const fnd::String& serviceName);
    /// Forgets every cached entry.
    void forceConfigurationRefresh();
    const fnd::Ref<fnd::Dictionary>& configurationsDictionary() const noexcept { return configurations_; }
    /// Stores a mutable copy (null: an empty cache).
    void setConfigurationsDictionary(const fnd::Dictionary* configurations);

    /// The dictionary has "serverStatus" or "unavailableServerStatus".
    static bool hasServerMessageInDictionary(const fnd::Dictionary* dictionary);
    /// Any of the service's four message values is a non-empty text.
    bool hasServerMessagesForService(const fnd::String& serviceName);
    fnd::Value serverStatusMessageForService(const fnd::String& serviceName);
    fnd::Value serverUnavailableMessageForService(const fnd::String& serviceName);
    fnd::Value serverStatusURLStringForService(const fnd::String& serviceName);
    fnd::Value serverUnavailableStatusURLStringForService(const fnd::String& serviceName);
    /// {"serverStatus", "serverMessageURL"}, each only when present.
    fnd::Ref<fnd::Dictionary> serverStatusPackageForService(const fnd::String& serviceName);
    /// {"unavailableServerStatus", "unavailableServerMessageURL"}, each only when present.
    fnd::Ref<fnd::Dictionary> serverUnavailableStatusPackageForService(const fnd::String& serviceName);
    // The same for "default".
    bool hasServerMessages() { return hasServerMessagesForService(defaultName()); }
    fnd::Value serverStatusMessage() { return serverStatusMessageForService(defaultName()); }
    fnd::Value serverUnavailableMessage() { return serverUnavailableMessageForService(defaultName()); }
    fnd::Value serverStatusURLString() { return serverStatusURLStringForService(defaultName()); }
    fnd::Value serverUnavailableStatusURLString() { return serverUnavailableStatusURLStringForService(defaultName()); }
    fnd::Ref<fnd::Dictionary> serverStatusPackage() { return serverStatusPackageForService(defaultName()); }
    fnd::Ref<fnd::Dictionary> serverUnavailableStatusPackage()
    {
        return serverUnavailableStatusPackageForService(defaultName());
    }

    /// The last data built had an entry that was not a dictionary.
    bool didLoadInvalidConfig() const noexcept { return didLoadInvalidConfig_; }
    /// The framework bundle's "CFBundleShortVersionString", or ""; computed once.
    const fnd::String& frameworkVersion();
    /// The framework bundle's "CFBundleVersion", or ""; computed once.
    const fnd::String& frameworkBuildVersion();

    /// Gets the versioned configuration, else the default one, and builds from it.
    void fetchConfiguration();
    /// The default configuration's bytes, whatever the status (null when unreachable).
    fnd::Ref<fnd::Data> fetchDefaultConfigurationData();
    /// Merges each service's entry over "default" into the cache (see the file comment).
    void buildServiceDictionariesFromData(const fnd::Data* data);

    /// The versioned and default configuration URLs; nil when the
    /// configuration server setting is refused.
    static std::optional<fnd::String> versionedConfigurationURLString();
    static std::optional<fnd::String> defaultConfigurationURLString();

    /// Completion of an asynchronous fetch: builds from the handler's data.
    void connectionDidFinishLoadingFromHandler(net::URLConnection& connection, PSRequestHandler& handler) override;

private:
    PSOrderConfiguration();
    static fnd::String defaultName() { return fnd::String(PSDefaultConfigurationDictionaryKey); }
    fnd::Ref<fnd::Dictionary> cachedEntry(const fnd::String& name) const;
    /// The entry of the name, else a copy of "default" stored under it.
    fnd::Ref<fnd::Dictionary> entryOrDefaultCopy(const fnd::String& name);
    /// The alternate file's path when it names an existing file.
    std::optional<fnd::String> alternateConfigurationFile() const;
    fnd::Value messageValue(const fnd::String& serviceName, std::string_view key);

    fnd::Ref<fnd::Dictionary> configurations_;
    std::optional<fnd::String> frameworkVersion_;
    std::optional<fnd::String> frameworkBuildVersion_;
    bool didLoadInvalidConfig_ = false;
};
