// The order server's requests: the forms, the request builder and the
// cancel request (see PSOrderCoordinator.hpp).

#include "pressmark/coordinator/PSMultipartForm.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/context/ISInputSources.hpp"
#include "keychain/Keychain.hpp"
#include "pressmark/keychain/PSKeychainAccess.hpp"
#include "pressmark/model/PSOrderKeys.hpp"
#include "pressmark/responses/ISTranslator.hpp"

#include "net/CookieStorage.hpp"
#include "net/NetSettings.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

using namespace fnd;

namespace {
// The local time zone's name: $TZ, else the zone file /etc/localtime names.
String localTimeZoneName()
{
    // An empty TZ counts as unset. A leading colon, which POSIX allows, is cut off, so
    // ":Europe/Oslo" gives "Europe/Oslo".
    if (const char* tz = std::getenv("TZ"); tz && *tz)
        return String(tz[0] == ':' ? tz + 1 : tz);
    char target[PATH_MAX];
    // readlink() does not end the text with a zero byte, so the string is built from the returned
    // length. It returns -1 when the path is no link or cannot be read, and the result is then
    // "UTC".
    ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        std::string link(target, size_t(n));
        size_t at = link.find("zoneinfo/");
        // The 9 is the length of "zoneinfo/": a link to "/usr/share/zoneinfo/Europe/Oslo" gives
        // "Europe/Oslo". A target without that part falls through to "UTC".
        if (at != std::string::npos)
            return String(link.substr(at + 9));
    }
    return String("UTC");
}

// Adds the entry only when the value is there (no empty placeholders).
void putIfPresent(Dictionary& form, std::string_view key, const Value& value)
{
    // Only missing values and empty strings are held back; a number 0 or an empty array is still
    // added.
    if (value.hasValue() && !(value.isString() && value.asString().isEmpty()))
        form.setObject(value, Value(key));
}

Value mainBundleInfo(const char* key)
{
    Ref<Bundle> main = Bundle::mainBundle();
    return main ? main->objectForInfoDictionaryKey(key) : Value();
}
} // namespace

String PSOrderCoordinator::frameworkUserAgent()
{
    PSOrderConfiguration& configuration = PSOrderConfiguration::sharedInstance();
    return String::format("Calbrine %@ (%@)", configuration.frameworkVersion(), configuration.frameworkBuildVersion());
}

String PSOrderCoordinator::customUserAgent()
{
    // Three sources in falling order: the delegate's answer, the "user-agent" property, then the
    // framework's own text. An empty answer counts as none, so a delegate may implement the method
    // and still leave the choice to the next source.
    if (delegateAnswers("userAgent")) {
        String agent = delegate_->userAgent();
        if (!agent.isEmpty())
            return agent;
    }
    Value configured = properties_ ? properties_->objectForKey(Value("user-agent")) : Value();
    if (configured.isString() && !configured.asString().isEmpty())
        return configured.asString();
    return frameworkUserAgent();
}

std::optional<String> PSOrderCoordinator::hostURLForOrderInitialize()
{
    // Without a service there is no host, and the callers then send nothing.
    return service_ ? service_->hostURLForOrderInitialize() : std::nullopt;
}

Ref<net::URLRequest> PSOrderCoordinator::setupURLRequestWithURL(const Ref<URL>& url, const Dictionary& form)
{
    Ref<net::URLRequest> request = net::URLRequest::create(url, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 30.0);
    String agent = customUserAgent();
    // The web view gets the same agent as the request, so pages it loads by itself identify
    // themselves to the server in the same way as the posted forms.
    webView_->setApplicationNameForUserAgent(agent);
    request->setValueForHTTPHeaderField(agent, "User-Agent");
    request->setHTTPMethod("POST");
    // The boundary is worked out from the form because it must not occur in the content. The
    // header and the body have to use this same string, or the server cannot split the parts.
    // Callers must check for null, which is returned when no boundary is found.
    String boundary = PSMultipartForm::boundaryForForm(form);
    if (boundary.isEmpty())
        return nullptr;  // no safe boundary: the request is not sent (logged)
    request->setValueForHTTPHeaderField(String("multipart/form-data; boundary=") + boundary, "Content-Type");
    request->setHTTPBody(PSMultipartForm::body(form, boundary));
    if (ISRequestDebugEnabled) {
        // The form's keys only: its values carry the account record.
        fnd::log("Order request to %@ with the fields %@", url ? url->absoluteString() : String(),
            form.allKeys()->componentsJoinedByString(", "));
    }
    return request;
}

Ref<Dictionary> PSOrderCoordinator::systemVersionsDictionary()
{
    Ref<Dictionary> versions = Dictionary::createMutable();
    auto theme = [] { return String("n/a"); }; // no appearance themes here
    // A vector and not a dictionary, because the order counts: the loop below stops at the first
    // empty value. If OSBuildVersion were empty, only OSVersion would be sent. A new entry that
    // can be empty cuts off those placed after it.
    std::vector<std::pair<const char*, std::function<String()>>> entries {
        { "OSVersion", [] { return ISSystemVersion(); } },
        { "OSBuildVersion", [] { return ISSystemBuildVersion(); } },
        { "VellappName", [] { return ISVellappName(); } },
        { "VellappVersion",
            [this] {
                // The delegate's version comes first, the main bundle's is used only when the
                // delegate does not implement the method. An empty delegate answer is not replaced
                // by the bundle's; it ends the list.
                return delegateAnswers("VellappVersion") ? delegate_->VellappVersion()
                                                         : mainBundleInfo("CFBundleShortVersionString").asString();
            } },
        { "VellappBuildVersion",
            [this] {
                return delegateAnswers("VellappBuildVersion") ? delegate_->VellappBuildVersion()
                                                              : mainBundleInfo("CFBundleVersion").asString();
            } },
        { "ClientThemeIdentifier", theme },
        { "FrameworkVersion", [] { return PSOrderConfiguration::sharedInstance().frameworkVersion(); } },
        { "FrameworkBuildVersion", [] { return PSOrderConfiguration::sharedInstance().frameworkBuildVersion(); } },
    };
    for (const auto& [key, read] : entries) {
        String value = read();
        if (value.isEmpty())
            break; // every key after a missing value is left out
        versions->setObject(Value(value), Value(key));
    }
    return versions;
}

Ref<Dictionary> PSOrderCoordinator::clientVersionDictionary()
{
    Ref<Dictionary> entries = Dictionary::createMutable();
    String version(ISRezIrazuvavVersionedDataClientVersionValue);
    if (delegateAnswers(PSVersionedDataClientVersionSelector)) {
        // The built-in version stands unless the delegate gives a non-empty one, so the version
        // key is present in every form. The service version list is added only when the properties
        // hold one.
        String answer = delegate_->rezIrazuvavVersionedDataClientVersionValue();
        if (!answer.isEmpty())
            version = answer;
    }
    entries->setObject(Value(version), Value(ISRezIrazuvavVersionedDataClientVersionKey));
    Value list = properties_ ? properties_->objectForKey(Value(ISRezIrazuvavServiceVersionListKey)) : Value();
    if (list.hasValue())
        entries->setObject(list, Value(ISRezIrazuvavServiceVersionListKey));
    return entries;
}

Ref<Dictionary> PSOrderCoordinator::localizationDictionary()
{
    Ref<Dictionary> entries = Dictionary::createMutable();
    Ref<Array> languages = delegateAnswers("languages") ? delegate_->languages() : ISCorvaneLanguagesInISOFormat();
    // Without languages the result is an empty dictionary, which adds nothing to the form: the
    // time zone and input source are left out too.
    if (!languages || languages->isEmpty())
        return entries;
    entries->setObject(Value(languages), Value("languages"));
    String preferred;
    // The bundle is asked only when the delegate does not implement the method. A delegate that
    // answers with an empty code ends the method here, with the languages as the sole entry.
    if (delegateAnswers("preferredLanguageCode")) {
        preferred = delegate_->preferredLanguageCode();
    } else if (Ref<Bundle> main = Bundle::mainBundle()) {
        preferred = ISNSBundleExtensions::preferredLocalizationLanguageISOCode(*main);
    }
    if (preferred.isEmpty())
        return entries;
    entries->setObject(Value(preferred), Value("preferredLanguageCode"));
    entries->setObject(Value(localTimeZoneName()), Value("timezone"));
    if (std::optional<String> source = ISInputSources::currentSourceID())
        entries->setObject(Value(*source), Value("selectedInputSource"));
    return entries;
}

Ref<Dictionary> PSOrderCoordinator::authenticationDictionary()
{
    // The keychain is read when nothing is cached or a new read was asked for. The force flag is
    // cleared after one attempt, successful or not, so a failing read is not forced again on the
    // next request. The result may be null, and the caller then leaves the authentication key out.
    if (!cachedAuthDictionary_ || forceFetchKeychain_) {
        String environment = properties_ ? properties_->objectForKey(Value(ISEnvironmentKey)).asString() : String();
        Ref<ISKeychainEntry> entry
            = PSKeychainAccess::sharedInstance().findKeychainEntryForService(String(PSAccountKeychainService), environment);
        Ref<Dictionary> record = entry ? entry->authDictionary() : nullptr;
        if (record && record->count())
            cachedAuthDictionary_ = record; // a failed read keeps the record held
        forceFetchKeychain_ = false;
    }
    return cachedAuthDictionary_;
}

Ref<Dictionary> PSOrderCoordinator::validatedPropertiesForRequest()
{
    Ref<Dictionary> form = Dictionary::createMutable();
    // The base of the cancel and complete forms. The service's entries go in first, so assets,
    // attributes and system versions set further down replace any invocation entry of the same
    // name.
    if (service_) {
        form->setObject(Value(service_->serviceNameText()), Value(ISServiceKey));
        if (const Ref<Dictionary>& invocation = service_->invocationDictionary())
            form->addEntriesFromDictionary(*invocation);
    }
    if (workingOrder_) {
        if (Ref<Array> assets = workingOrder_->sendableAssets())
            form->setObject(Value(assets), Value(PSAssetsKey));
        // The attributes are copied before the date is added, so the request date goes into this
        // form only and the working order's own attributes stay as they were.
        Ref<Dictionary> attributes = dynamicRefCast<Dictionary>(workingOrder_->attributes()->mutableCopy());
        attributes->setObject(Value(Date::now().description()), Value(PSRequestDateKey));
        form->setObject(Value(attributes), Value(PSAttributesKey));
        if (workingOrder_->vendorAttributes())
            form->setObject(Value(workingOrder_->vendorAttributes()), Value(PSVendorAttributesKey));
    }
    if (properties_)
        putIfPresent(*form, ISEnvironmentKey, properties_->objectForKey(Value(ISEnvironmentKey)));
    form->setObject(Value(systemVersionsDictionary()), Value(ISSystemVersionsKey));
    form->addEntriesFromDictionary(*clientVersionDictionary());
    form->addEntriesFromDictionary(*localizationDictionary());
    if (Ref<Dictionary> record = authenticationDictionary())
        form->setObject(Value(record), Value(ISAuthenticationKey));
    return form;
}

Ref<Dictionary> PSOrderCoordinator::validatedPropertiesForCancelTransaction()
{
    // Extends the common form with whichever order numbers are known; an order cancelled before
    // the server gave it a number is sent without one.
    Ref<Dictionary> form = validatedPropertiesForRequest();
    if (workingOrder_) {
        if (workingOrder_->orderNumber())
            putIfPresent(*form, PSOrderNumberKey, Value(*workingOrder_->orderNumber()));
        if (workingOrder_->webOrderNumber())
            putIfPresent(*form, PSResponseWebOrderNumberKey, Value(*workingOrder_->webOrderNumber()));
    }
    // The reason is used up: it goes into this form and is then reset, so a later cancellation
    // does not repeat it. Building the form therefore changes state and should be done only for a
    // request about to be sent.
    if (cancellationReason_) {
        putIfPresent(*form, PSOrderStatusKey, Value(*cancellationReason_));
        cancellationReason_.reset();
    }
    return form;
}

Ref<Dictionary> PSOrderCoordinator::validatedPropertiesForCompleteTransaction()
{
    Ref<Dictionary> form = validatedPropertiesForRequest();
    // Only the web order number is added here, not the plain order number that the cancel form
    // also carries.
    if (workingOrder_ && workingOrder_->webOrderNumber())
        putIfPresent(*form, PSResponseWebOrderNumberKey, Value(*workingOrder_->webOrderNumber()));
    return form;
}

bool PSOrderCoordinator::isTrustedOrderURL(const URL& url)
{
    std::optional<String> scheme = url.scheme();
    std::optional<String> host = url.host();
    if (!scheme || !host)
        return false;
    // The port is part of what the host test sees: host "h" with port 8443 is passed on as
    // "h:8443", and a URL without an explicit port as just "h".
    String hostAndPort = *host;
    if (url.port())
        hostAndPort = hostAndPort + ":" + String(std::to_string(*url.port()));
    // An https URL is decided here alone; the development settings below neither widen nor narrow
    // it.
    if (scheme->lowercaseString() == "https")
        return ISNSStringExtensions::isCorvaneHost(hostAndPort);
    // Plain http only on the host's development switch, for a service in the
    // development environment, to this machine.
    bool development = properties_
        && properties_->objectForKey(Value(ISEnvironmentKey)).asString() == PSDevelopmentEnvironmentValue;
    // All four conditions must hold together. The loopback test gets the host without its port, so
    // a local development server may listen on any port.
    return scheme->lowercaseString() == "http" && development && PSServerDrivenService::developmentEnvironmentAllowed()
        && net::isLoopbackHost(host->utf8());
}

void PSOrderCoordinator::sendInitialRequest()
{
    // The URL is the service's host URL with the entry action appended. It is null when there is
    // no service, no host URL or no parseable result, and nothing has been changed by then.
    std::optional<String> base = hostURLForOrderInitialize();
    Ref<URL> url = base ? URL::URLWithString(ISNSStringExtensions::stringByAppendingURLPathComponent(*base,
                              String(PSDefaultOrderEntryAction)))
                        : nullptr;
    if (!url) {
        fnd::log("The order server of %@ is not trusted: no order is started",
            service_ ? service_->serviceNameText() : String());
        return;
    }
    // Both cookies must go before the request is loaded, or the new order would be sent with those
    // of an earlier one.
    net::HTTPCookieStorage::shared().deleteCookiesNamed(String(PSZQSIDCookieName), *url);
    net::HTTPCookieStorage::shared().deleteCookiesNamed(String(PSZQINSTCookieName), *url);
    Ref<net::URLRequest> request = setupURLRequestWithURL(url, *validatedPropertiesForInitialTransaction());
    if (!request)
        return;
    webView_->mainFrame().loadRequest(*request);
    // The flags change only once the request has been handed to the web view; each early return
    // above leaves them as they were.
    hasSentOffInitialRequest_ = true;
    hasReceivedInitialResponse_ = false;
}

Ref<net::URLRequest> PSOrderCoordinator::completeOrderRequestWithURLString(const String& url)
{
    Ref<URL> parsed = URL::URLWithString(url);
    // Null covers two cases, a string that is no URL and a form without a usable boundary, so the
    // caller needs just one check.
    if (!parsed)
        return nullptr;
    return setupURLRequestWithURL(parsed, *validatedPropertiesForCompleteTransaction());
}

void PSOrderCoordinator::sendCancelNotificationToServer()
{
    std::optional<String> base = hostURLForOrderInitialize();
    Ref<URL> url = base ? URL::URLWithString(ISNSStringExtensions::stringByAppendingURLPathComponent(*base,
                              String(PSDefaultOrderCancelAction)))
                        : nullptr;
    // Returning before the form is built matters: cancellationReason_ is reset while the form is
    // put together, and here it stays untouched.
    if (!url)
        return;
    Ref<net::URLRequest> request = setupURLRequestWithURL(url, *validatedPropertiesForCancelTransaction());
    if (request)
        startHandler(PSOrderCancellationDelegate::create(), *request, this);
}

void PSOrderCoordinator::connectionDidFailWithErrorFromHandler(net::URLConnection&, const Ref<Error>&,
    PSRequestHandler& handler)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    // Done before the type test so that a cancel handler is let go as well. The release is
    // deferred because the handler is still the one reporting, and it is examined on the next
    // line.
    releaseHandlerLater(handler);
    if (dynamic_cast<PSOrderCancellationDelegate*>(&handler))
        return; // a failed cancel request is not reported
    // Reached for failures of the other handlers, such as the order update: the user is told
    // first, then the sheet is closed. The coordinator is retained above because closing may
    // release it.
    showConnectionAlert();
    closeSheet();
}
