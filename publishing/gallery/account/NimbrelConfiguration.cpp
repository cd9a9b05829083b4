// The service configuration and the announcement template, cached in the
// user defaults and refreshed by If-Modified-Since.
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Locale.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"

#include <fstream>
#include <sstream>

namespace {

// Refresh intervals in seconds. The day governs how long a cached configuration or template is
// used without asking the server; the hour spaces out configuration requests while there is no
// cached dictionary.
constexpr double kHour = 3600;
constexpr double kDay = 86400;
// A template is a small HTML text.
constexpr std::streamsize kMaxTemplateBytes = 4 << 20;

fnd::Ref<fnd::Error> downloadError(int64_t code, int status)
{
    const char* description = "There was a problem connecting to Nimbrel";
    const char* suggestion = "Nimbrel services may not be available at this time. You can try again later if it doesn't work.";
    auto bundle = fnd::Bundle::mainBundle();
    auto localized = [&](const char* text) { return bundle ? bundle->localizedStringForKey(text, text, {}) : fnd::String(text); };
    auto info = fnd::Dictionary::createMutable();
    info->setObject(localized(description), fnd::NSLocalizedDescriptionKey);
    info->setObject(localized(suggestion), fnd::NSLocalizedRecoverySuggestionErrorKey);
    // Status 0 stands for "no HTTP status", as with a file or a refused scheme, and the key is
    // then left out of the error's info.
    if (status)
        info->setObject(fnd::Value(int64_t(status)), "KVW_HTTP_STATUS_CODE");
    return fnd::Error::create(fnd::String(KVWNimbrelErrorDomain), code, info);
}

std::string schemeOf(const fnd::String& url)
{
    auto parsed = fnd::URL::URLWithString(url);
    // Lowercased so that callers can compare with plain literals. A URL that does not parse or has
    // no scheme gives an empty string, which matches none of the accepted schemes.
    return parsed && parsed->scheme() ? parsed->scheme()->lowercaseString().str() : std::string();
}

// A stored URL counts only with one of the three schemes.
std::optional<fnd::String> storedURL(fnd::UserDefaults& defaults, const char* key)
{
    fnd::String text = defaults.stringForKey(key);
    std::string scheme = schemeOf(text);
    if (scheme == "http" || scheme == "https" || scheme == "file")
        return text;
    return std::nullopt;
}

std::optional<fnd::Date> storedDate(fnd::UserDefaults& defaults, const char* key)
{
    fnd::Value value = defaults.objectForKey(key);
    // A missing entry, or one of another type, counts as "never updated", which makes the callers
    // fetch.
    if (!value.isDate())
        return std::nullopt;
    return value.date();
}

void storeOrRemove(fnd::UserDefaults& defaults, const fnd::Value& value, const char* key)
{
    if (value.isNil())
        defaults.removeObjectForKey(key);
    else
        defaults.setObject(value, key);
}

std::optional<std::string> readLocalFile(const fnd::String& url)
{
    auto parsed = fnd::URL::URLWithString(url);
    if (!parsed)
        return std::nullopt;
    std::ifstream in(parsed->path().str(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(size_t(kMaxTemplateBytes) + 1, '\0');
    // Asks for one byte more than the limit of 4,194,304. A file of exactly that size gives that
    // count and is accepted; a larger one yields 4,194,305 and is refused instead of being cut
    // short.
    in.read(text.data(), kMaxTemplateBytes + 1);
    if (in.gcount() > kMaxTemplateBytes)
        return std::nullopt;
    // Drops the unused zero bytes, so the parser sees only what the file held.
    text.resize(size_t(in.gcount()));
    return text;
}

} // namespace

fnd::Ref<fnd::Dictionary> KVWNimbrelUtilsImpl::nimbrelConfigurationDictionary(fnd::Ref<fnd::Error>* outError)
{
    // Cleared at the start so that a caller reusing the variable does not see an earlier call's
    // error after a success.
    if (outError)
        *outError = nullptr;
    {
        // The lock covers only this look at the field and is released before the possible
        // download, so a slow server does not block threads that need the account.
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_configDict)
            return _configDict;
    }
    auto configuration = configurationFromCacheOrServer(outError);
    if (!configuration)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // Two threads may both have loaded a configuration; the first one stored is kept and both
    // return it. It then stays for the object's lifetime, since reset leaves it alone.
    if (!_configDict)
        _configDict = configuration;
    return _configDict;
}

fnd::Ref<fnd::Dictionary> KVWNimbrelUtilsImpl::configurationFromCacheOrServer(fnd::Ref<fnd::Error>* outError)
{
    fnd::UserDefaults& store = defaults();
    fnd::Ref<fnd::Dictionary> cached = store.dictionaryForKey("NimbrelConfigurationDictionary");
    const fnd::String url = settings_.configurationURL;
    const bool fileURL = schemeOf(url) == "file";
    std::optional<fnd::Date> lastUpdate = storedDate(store, "NimbrelConfigurationLastUpdate");
    std::optional<fnd::String> lastURL = storedURL(store, "NimbrelConfigurationLastURL");
    const fnd::Date now = fnd::Date::now();

    bool fetch = false;
    std::optional<fnd::Date> since;
    // Nothing stored can be relied on in these cases: no attempt recorded, a changed URL, or a
    // file, which is read again each time. `since` stays unset, so the request is unconditional
    // and has to bring a whole dictionary.
    if (!lastUpdate || fileURL || !lastURL || *lastURL != url) {
        fetch = true;
    } else if (!cached) {
        // With no dictionary cached, a new request waits an hour from the last attempt: after 1800
        // seconds none is made, after 3600 one is. It is unconditional, because a 304 would leave
        // nothing to return.
        fetch = now.timeIntervalSinceDate(*lastUpdate) >= kHour;
    } else if (now.timeIntervalSinceDate(*lastUpdate) >= kDay) {
        fetch = true;
        // Set only on this branch, where a cached dictionary exists, so a "not modified" answer
        // always has something to fall back on. After 90000 seconds, for example, the request is
        // conditional; after 80000 the cache is used without one.
        since = lastUpdate;
    }
    if (!fetch) {
        configFromFile_ = lastURL && schemeOf(*lastURL) == "file";
        return cached;
    }
    // The attempt counts even when it fails, so that a failure is not repeated at once.
    store.setObject(fnd::Value(now), "NimbrelConfigurationLastUpdate");
    bool notModified = false;
    auto fetched = fetchConfiguration(url, since, bool(cached), outError, &notModified);
    if (!fetched && !notModified)
        return nullptr;
    if (fetched) {
        // Capturing locals by reference is sound because the call returns only after the block has
        // run. The dictionary and its URL are stored together, so that a later change of URL is
        // noticed.
        onMainThreadAndWait([&] {
            store.setObject(fnd::Value(fetched), "NimbrelConfigurationDictionary");
            storeOrRemove(store, fnd::Value(url), "NimbrelConfigurationLastURL");
        });
        configFromFile_ = fileURL;
        return fetched;
    }
    // Reached only after a 304, which is accepted only with `since` set, so `cached` is not null
    // here.
    configFromFile_ = fileURL;
    return cached;
}

fnd::Ref<fnd::Dictionary> KVWNimbrelUtilsImpl::fetchConfiguration(const fnd::String& url, std::optional<fnd::Date> since,
    bool haveCached, fnd::Ref<fnd::Error>* outError, bool* notModified)
{
    *notModified = false;
    // A file is read directly. For anything else, https or http to a loopback host is required
    // before a request is built, so a refused URL causes no traffic.
    const std::string scheme = schemeOf(url);
    if (scheme == "file") {
        auto text = readLocalFile(url);
        fnd::Value read = text ? fnd::plist::read(text->data(), text->size()) : fnd::Value();
        // A file that is missing, too large, unreadable as a property list or without a dictionary
        // at its root falls through to the same "not a dictionary" error.
        if (auto dictionary = read.asDictionary())
            return dictionary;
        fnd::Error::fill(outError, downloadError(KVWNimbrelErrorNotADictionary, 0));
        return nullptr;
    }
    auto parsed = fnd::URL::URLWithString(url);
    std::string host = parsed && parsed->host() ? parsed->host()->str() : std::string();
    if (!(scheme == "https" || (scheme == "http" && net::isLoopbackHost(host)))) {
        fnd::Error::fill(outError, downloadError(KVWNimbrelErrorServerStatus, 0));
        return nullptr;
    }
    auto request = net::URLRequest::create(parsed);
    request->setCachePolicy(net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // Waits at most 10 seconds when a dictionary is cached and 30 when there is none.
    request->setTimeoutInterval(haveCached ? 10 : 30);
    if (since)
        request->setValueForHTTPHeaderField(KVWStringAdditions::RFC1123DateString(*since), "If-Modified-Since");
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> transport;
    auto body = net::URLConnection::sendSynchronousRequest(*request, &response, &transport);
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    if (!transport && http) {
        int status = http->statusCode();
        // Accepted only if this request carried If-Modified-Since. Null together with *notModified
        // tells the caller to use its cache, while null alone means failure.
        if (status == 304 && since) {
            *notModified = true;
            return nullptr;
        }
        // Only a 2xx answer is a configuration (a 304 to a plain GET is not).
        if (status < 200 || status >= 300) {
            fnd::Error::fill(outError, downloadError(KVWNimbrelErrorServerStatus, status));
            return nullptr;
        }
    }
    fnd::Value read = body ? fnd::plist::read(*body) : fnd::Value();
    // A 2xx answer is not enough: an HTML page sent with status 200 has no dictionary at its root
    // and ends in the error below, which carries that 200.
    if (auto dictionary = read.asDictionary())
        return dictionary;
    fnd::Error::fill(outError, downloadError(KVWNimbrelErrorNotADictionary, http ? http->statusCode() : 0));
    return nullptr;
}

fnd::String KVWNimbrelUtilsImpl::nimbrelAnnounceDictionary(fnd::Ref<fnd::Error>* outError)
{
    if (outError)
        *outError = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_announceDict)
            return *_announceDict;
    }
    fnd::String text = templateFromCacheOrServer();
    // An empty text is not remembered in _announceDict, so the next call tries again.
    if (text.isEmpty())
        return {};
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (!_announceDict)
        _announceDict = text;
    return *_announceDict;
}

fnd::String KVWNimbrelUtilsImpl::templateFromCacheOrServer()
{
    fnd::UserDefaults& store = defaults();
    fnd::String cached = store.stringForKey("NimbrelAnnounceTemplate");
    const fnd::String url = _nimbrelAnnounceDictionaryURL();
    std::optional<fnd::Date> lastUpdate = storedDate(store, "NimbrelAnnounceLastUpdate");
    std::optional<fnd::String> lastURL = storedURL(store, "NimbrelAnnounceLastURL");
    const fnd::Date now = fnd::Date::now();
    std::optional<fnd::Date> since;
    // The cached text is used only if its date, its URL and the text itself are all present, the
    // URL is unchanged and is not a file. Within a day it is returned without a request; after
    // that the stored date makes the request conditional. If any of these fails, the whole
    // template is asked for.
    if (lastUpdate && schemeOf(url) != "file" && lastURL && *lastURL == url && !cached.isEmpty()) {
        if (now.timeIntervalSinceDate(*lastUpdate) < kDay)
            return cached;
        since = lastUpdate;
    }
    auto fetched = fetchTemplate(url, since);
    // A failed download and a 304 look the same here: both give back the cached text, which is
    // empty if there was none.
    if (!fetched)
        return cached;
    // Text, date and URL are written in one block on the main thread, because the test above needs
    // all three to agree.
    onMainThreadAndWait([&] {
        store.setObject(fnd::Value(*fetched), "NimbrelAnnounceTemplate");
        store.setObject(fnd::Value(now), "NimbrelAnnounceLastUpdate");
        store.setObject(fnd::Value(url), "NimbrelAnnounceLastURL");
    });
    return *fetched;
}

std::optional<fnd::String> KVWNimbrelUtilsImpl::fetchTemplate(const fnd::String& url, std::optional<fnd::Date> since)
{
    const std::string scheme = schemeOf(url);
    if (scheme == "file") {
        // Only when the configuration itself came from a file (tests): a
        // downloaded document never names a local file to read.
        if (!configFromFile_)
            return std::nullopt;
        auto text = readLocalFile(url);
        if (!text)
            return std::nullopt;
        auto decoded = fnd::String::fromBytes(text->data(), text->size(), fnd::StringEncoding::UTF8);
        return decoded;
    }
    // Stricter than the configuration's rule: plain http is refused here even for a loopback host.
    if (scheme != "https")
        return std::nullopt;
    auto request = net::URLRequest::create(fnd::URL::URLWithString(url));
    request->setTimeoutInterval(30);
    if (since)
        request->setValueForHTTPHeaderField(KVWStringAdditions::RFC1123DateString(*since), "If-Modified-Since");
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> transport;
    auto body = net::URLConnection::sendSynchronousRequest(*request, &response, &transport);
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    if (transport || !http || !body)
        return std::nullopt;
    if (http->statusCode() < 200 || http->statusCode() >= 300)
        return std::nullopt; // 304 keeps the cache; other statuses are not reported
    return fnd::String::fromBytes(body->bytes(), body->length(), fnd::StringEncoding::UTF8);
}

fnd::String KVWNimbrelUtilsImpl::_nimbrelAnnounceDictionaryURL()
{
    fnd::Value value = configurationValue("pixora.announce.template.url");
    fnd::String text;
    // The entry may be a dictionary of URLs by language or a single string for all languages. Any
    // other type leaves the text empty and leads to the default template.
    if (auto byLocalization = value.asDictionary()) {
        std::string identifier = settings_.localization.isEmpty() ? fnd::Locale::currentLocale()->localeIdentifier().str()
                                                                  : settings_.localization.str();
        std::string key;
        // Three identifiers are kept whole; others are cut to their two-letter language, so
        // "fr_CA" looks up "fr" and "zh_CN" stays "zh_CN".
        if (identifier == "zh_CN" || identifier == "zh_TW" || identifier == "pt_BR")
            key = identifier;
        else if (identifier.size() > 2 && (identifier[2] == '-' || identifier[2] == '_'))
            key = identifier.substr(0, 2);
        // The table's keys for Portuguese differ from the locale identifiers: "pt_PT" is cut to
        // "pt" above and looked up as "pt_PT", while "pt_BR" is looked up as "pt". The else
        // matters, as two separate tests in the other order would turn Brazilian into European
        // Portuguese.
        if (key == "pt")
            key = "pt_PT";
        else if (key == "pt_BR")
            key = "pt";
        if (!key.empty())
            text = byLocalization->objectForKey(fnd::String(key)).stringValue();
    } else if (value.isString()) {
        text = value.stringValue();
    }
    std::string scheme = text.isEmpty() ? std::string() : schemeOf(text);
    // https only; a file only when the configuration came from a file.
    if (scheme == "https" || (scheme == "file" && configFromFile_))
        return text;
    // Used for a language without an entry as well as for a URL whose scheme is not accepted, so
    // the caller always gets a URL to try.
    return settings_.defaultTemplateURL;
}
