// The service configuration (see PSOrderConfiguration.hpp).

#include "pressmark/configuration/PSOrderConfiguration.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/configuration/detail/ConfigurationData.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"
#include "fnd/UserDefaults.hpp"
#include "net/NetSettings.hpp"

#include <filesystem>

using namespace fnd;

// Answers lookups of per-service settings and server messages from one in-memory dictionary,
// filled on demand. configurationForServiceName returns a cached entry without messages at once
// and otherwise loads from the alternate file or the server. Both sources, and the asynchronous
// completion, end in buildServiceDictionariesFromData, which merges the data into the cache; the
// lookup then reads its result back through entryOrDefaultCopy. The message getters and packages
// are built on that lookup, so they too can block on the network. Nothing here takes a lock.
FND_DEFINE_CLASS(PSOrderConfiguration)

namespace {

// The alternate file is the developer's own, but it is read like downloaded bytes.
constexpr uintmax_t kMaximumAlternateConfigurationFileBytes = uintmax_t(64) << 20;

// The host part of "host", "host:port" or "[v6]:port".
std::string configurationHostWithoutPort(const std::string& hostAndPort)
{
    // "[::1]:8080" gives "::1": close is 4, so three characters from index 1 are kept. Without a
    // closing bracket the text is returned whole.
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        size_t close = hostAndPort.find(']');
        return close == std::string::npos ? hostAndPort : hostAndPort.substr(1, close - 1);
    }
    // A single colon marks a port, so "localhost:8080" gives "localhost"; two or more mean a bare
    // IPv6 address such as "::1", which is returned whole.
    size_t colon = hostAndPort.find(':');
    if (colon != std::string::npos && hostAndPort.find(':', colon + 1) == std::string::npos)
        return hostAndPort.substr(0, colon);
    return hostAndPort;
}

std::optional<String> configurationServerURLString(const String& path)
{
    // The port is stripped only for the loopback test; the URL is built from the host setting as
    // it stands.
    pressmark::PressmarkSettings settings = pressmark::settings();
    // Plain http only to this machine (a local test server); https otherwise.
    bool plainAllowed = settings.configurationServerScheme == "http"
        && net::isLoopbackHost(configurationHostWithoutPort(settings.configurationServerHost));
    return ISURLStringWithProtocolToCorvaneHostWithPath(plainAllowed ? "http" : "https",
        String(settings.configurationServerHost), path);
}

bool configurationValueIsNonEmptyText(const Value& value)
{
    return value.isString() && !value.asString().isEmpty();
}

String configurationBundleText(const char* key)
{
    Ref<Bundle> bundle = ISFrameworkBundle();
    Value value = bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
    return value.isString() ? value.asString() : String();
}

} // namespace

PSOrderConfiguration::PSOrderConfiguration() : configurations_(Dictionary::createMutable()) { }

PSOrderConfiguration& PSOrderConfiguration::sharedInstance()
{
    static PSOrderConfiguration* shared = new PSOrderConfiguration; // never released
    return *shared;
}

Ref<PSOrderConfiguration> PSOrderConfiguration::create()
{
    return Ref<PSOrderConfiguration>::adopt(new PSOrderConfiguration);
}

void PSOrderConfiguration::setConfigurationsDictionary(const Dictionary* configurations)
{
    // The copy must be mutable, because lookups and loads write into it, and separate, so that
    // those writes do not reach the caller's dictionary.
    configurations_ = configurations ? dynamicRefCast<Dictionary>(configurations->mutableCopy()) : Dictionary::createMutable();
}

Ref<Dictionary> PSOrderConfiguration::cachedEntry(const String& name) const
{
    return configurations_->objectForKey(name).asDictionary();
}

Ref<Dictionary> PSOrderConfiguration::entryOrDefaultCopy(const String& name)
{
    if (Ref<Dictionary> entry = cachedEntry(name))
        return entry;
    Ref<Dictionary> fallback = cachedEntry(defaultName());
    if (!fallback)
        return nullptr;
    Ref<Dictionary> copy = dynamicRefCast<Dictionary>(fallback->copy());
    // Stored under the service's own name, so the next lookup finds it without loading again,
    // provided it carries no server message.
    configurations_->setObject(copy, name);
    return copy;
}

std::optional<String> PSOrderConfiguration::alternateConfigurationFile() const
{
    Ref<Dictionary> domain
        = UserDefaults::standard().persistentDomainForName(String(pressmark::settings().userDefaultsDomain));
    Value value = domain ? domain->objectForKey(PSAlternateConfigurationFileKey) : Value();
    if (!value.isString() || value.asString().isEmpty())
        return std::nullopt;
    String path = path::expandTilde(value.asString());
    bool isDirectory = false;
    // A missing file or a directory counts as no alternate, and the lookup goes on to the server.
    if (!FileManager::defaultManager().fileExistsAtPath(path, &isDirectory) || isDirectory)
        return std::nullopt;
    return path;
}

Ref<Dictionary> PSOrderConfiguration::configurationForServiceName(const String& serviceName)
{
    Ref<Dictionary> cached = cachedEntry(serviceName);
    // A cached entry that carries a message does not end the lookup; it stays in the cache and can
    // still be the answer if nothing new is loaded.
    bool cachedHasMessage = hasServerMessageInDictionary(cached.get());
    if (cached && !cachedHasMessage)
        return cached;
    if (std::optional<String> alternate = alternateConfigurationFile()) {
        // The size is asked before reading, so a file over 64 << 20 = 67,108,864 bytes is not
        // loaded; exactly that size is still accepted. A refused file only skips the merge, and
        // what the cache already holds is tried next.
        std::error_code sizeError;
        uintmax_t size = std::filesystem::file_size(alternate->c_str(), sizeError);
        if (!sizeError && size <= kMaximumAlternateConfigurationFileBytes) {
            Ref<Data> data = Data::dataWithContentsOfFile(*alternate);
            buildServiceDictionariesFromData(data.get());
        }
        Ref<Dictionary> entry = entryOrDefaultCopy(serviceName);
        if (entry && !cachedHasMessage)
            return entry;
    }
    // Leaves the cache as it was when nothing usable arrives, so the next line may answer an
    // earlier entry, a copy of an earlier "default", or null.
    fetchConfiguration();
    return entryOrDefaultCopy(serviceName);
}

void PSOrderConfiguration::reloadConfigurationForServiceName(const String& serviceName)
{
    // Nothing is loaded here; that waits for the next lookup of the name.
    configurations_->removeObjectForKey(serviceName);
}

void PSOrderConfiguration::forceConfigurationRefresh()
{
    configurations_->removeAllObjects();
}

bool PSOrderConfiguration::hasServerMessageInDictionary(const Dictionary* dictionary)
{
    // The presence of a key counts here, even with an empty text, and the URL keys do not;
    // hasServerMessagesForService instead wants non-empty text and accepts the URLs.
    return dictionary
        && (dictionary->containsKey(PSConfigurationServerMessageKey)
            || dictionary->containsKey(PSConfigurationServerUnavailableMessageKey));
}

Value PSOrderConfiguration::messageValue(const String& serviceName, std::string_view key)
{
    Ref<Dictionary> configuration = configurationForServiceName(serviceName);
    return configuration ? configuration->objectForKey(key) : Value();
}

bool PSOrderConfiguration::hasServerMessagesForService(const String& serviceName)
{
    // Each operand is a lookup of its own and may fetch again while the entry carries a message;
    // the chain stops at the first non-empty text.
    return configurationValueIsNonEmptyText(serverStatusMessageForService(serviceName))
        || configurationValueIsNonEmptyText(serverUnavailableMessageForService(serviceName))
        || configurationValueIsNonEmptyText(serverStatusURLStringForService(serviceName))
        || configurationValueIsNonEmptyText(serverUnavailableStatusURLStringForService(serviceName));
}

Value PSOrderConfiguration::serverStatusMessageForService(const String& serviceName)
{
    return messageValue(serviceName, PSConfigurationServerMessageKey);
}

Value PSOrderConfiguration::serverUnavailableMessageForService(const String& serviceName)
{
    return messageValue(serviceName, PSConfigurationServerUnavailableMessageKey);
}

Value PSOrderConfiguration::serverStatusURLStringForService(const String& serviceName)
{
    return messageValue(serviceName, PSConfigurationServerMessageURLKey);
}

Value PSOrderConfiguration::serverUnavailableStatusURLStringForService(const String& serviceName)
{
    return messageValue(serviceName, PSConfigurationServerUnavailableMessageURLKey);
}

Ref<Dictionary> PSOrderConfiguration::serverStatusPackageForService(const String& serviceName)
{
    // An absent value tests as false and is left out, so the package may be empty but is not null.
    // Message and URL come from two separate lookups.
    Ref<Dictionary> package = Dictionary::createMutable();
    if (Value message = serverStatusMessageForService(serviceName))
        package->setObject(message, PSConfigurationServerMessageKey);
    if (Value url = serverStatusURLStringForService(serviceName))
        package->setObject(url, PSConfigurationServerMessageURLKey);
    return package;
}

Ref<Dictionary> PSOrderConfiguration::serverUnavailableStatusPackageForService(const String& serviceName)
{
    Ref<Dictionary> package = Dictionary::createMutable();
    if (Value message = serverUnavailableMessageForService(serviceName))
        package->setObject(message, PSConfigurationServerUnavailableMessageKey);
    if (Value url = serverUnavailableStatusURLStringForService(serviceName))
        package->setObject(url, PSConfigurationServerUnavailableMessageURLKey);
    return package;
}

const String& PSOrderConfiguration::frameworkVersion()
{
    // The optional tells "not read yet" from "read but empty", so a missing bundle key is not
    // looked up again.
    if (!frameworkVersion_)
        frameworkVersion_ = configurationBundleText("CFBundleShortVersionString");
    return *frameworkVersion_;
}

const String& PSOrderConfiguration::frameworkBuildVersion()
{
    if (!frameworkBuildVersion_)
        frameworkBuildVersion_ = configurationBundleText("CFBundleVersion");
    return *frameworkBuildVersion_;
}

std::optional<String> PSOrderConfiguration::versionedConfigurationURLString()
{
    std::string path(PSURLConfigurationPathFormatString);
    // Gives ".../orderinitializer/400/clientConfiguration.plist". The format must keep its "%@":
    // without it find returns npos and replace throws std::out_of_range.
    path.replace(path.find("%@"), 2, PSRezIrazuvavProtocolVersionString);
    return configurationServerURLString(String(path));
}

std::optional<String> PSOrderConfiguration::defaultConfigurationURLString()
{
    return configurationServerURLString(String(PSURLDefaultConfigurationPathString));
}

void PSOrderConfiguration::fetchConfiguration()
{
    Ref<Data> data;
    if (std::optional<String> url = versionedConfigurationURLString()) {
        Ref<PSRequestHandler> handler = PSRequestHandler::create();
        Ref<net::URLResponse> response;
        data = handler->synchronousGetDataFromURLString(*url, &response);
        // A body with another status, such as a 404 page, is dropped so that the default is tried,
        // and so is one whose response is not HTTP. A 200 body that cannot be parsed does not lead
        // to the default.
        auto* http = dynamic_cast<net::HTTPURLResponse*>(response.get());
        if (!http || http->statusCode() != 200)
            data = nullptr;
    }
    if (!data)
        data = fetchDefaultConfigurationData();
    buildServiceDictionariesFromData(data.get());
}

Ref<Data> PSOrderConfiguration::fetchDefaultConfigurationData()
{
    std::optional<String> url = defaultConfigurationURLString();
    if (!url)
        return nullptr;
    return PSRequestHandler::create()->synchronousGetDataFromURLString(*url);
}

void PSOrderConfiguration::buildServiceDictionariesFromData(const Data* data)
{
    // Null or unreadable data returns before anything is written, so the cache and
    // didLoadInvalidConfig_ keep their earlier values.
    if (!data)
        return;
    Ref<Dictionary> object = pmconfig::detail::configurationDictionaryFromData(*data);
    if (!object)
        return;
    // Taken out before the loop, because a service may be visited before "default" and needs it as
    // its base.
    Ref<Dictionary> fallback = object->objectForKey(PSDefaultConfigurationDictionaryKey).asDictionary();
    bool invalid = false;
    for (const auto& entry : *object) {
        const Value& key = entry.key;
        // When "default" is present but not a dictionary, fallback is null, so the key takes the
        // service path below and is counted as invalid.
        if (fallback && key.isString() && key.asString() == PSDefaultConfigurationDictionaryKey) {
            configurations_->setObject(fallback, key);
            continue;
        }
        Ref<Dictionary> service = entry.value.asDictionary();
        if (!service) {
            invalid = true;
            continue;
        }
        // A fresh copy for each service keeps its values out of the shared default. With default
        // {a: 1, b: 2} and a service {b: 3} the result is {a: 1, b: 3}; a nested dictionary is
        // replaced whole.
        Ref<Dictionary> merged
            = fallback ? dynamicRefCast<Dictionary>(fallback->mutableCopy()) : Dictionary::createMutable();
        merged->addEntriesFromDictionary(*service);
        // Only names in this data are written; entries cached under other names stay.
        configurations_->setObject(merged, key);
    }
    didLoadInvalidConfig_ = invalid;
}

void PSOrderConfiguration::connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler)
{
    // Joins the synchronous path at its merge step, where null data changes nothing.
    buildServiceDictionariesFromData(handler.receivedData().get());
}
