// Login and token: the frob, the authorization page, the token exchange and
// check, the keychain records and validateCredentials.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "appkit/Workspace.hpp"
#include "fnd/Log.hpp"
#include "net/Redaction.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"
#include "web/WebView.hpp"

namespace {

// A missing attribute counts as false, the same as a value that parses to zero, so callers need no
// separate test for absence.
bool isNonZero(const std::optional<fnd::String>& text)
{
    return text && KVWStringAdditions::unsignedLongLongValue(*text) != 0;
}

} // namespace

// Sends one signed login call and blocks until it ends. A null result comes with *error filled on
// every path, so callers may use the error without testing it; the error pointer itself must not
// be null, because it is written through directly.
fnd::Ref<fnd::Data> KVWFlickrPlugin::sendLoginRequest(const std::vector<fnd::String>& args, fnd::Ref<fnd::Error>* error)
{
    const fnd::String endpoint = settings_.restEndpoint();
    std::vector<fnd::String> signedArgs = args;
    // The signature is computed over args, not signedArgs, so api_sig does not take part in its
    // own calculation. Whatever else is to be signed has to be in args before this point.
    signedArgs.push_back(fnd::String("api_sig=") + getSignature(args, _param2));
    auto request = net::URLRequest::create(fnd::URL::URLWithString(endpoint + getParamString(signedArgs, true)));
    if (!request->URL()) {
        *error = net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(endpoint), "bad REST endpoint");
        return nullptr;
    }
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Data> reply = net::URLConnection::sendSynchronousRequest(*request, &response, error, &_abortFlag,
        net::SynchronousChallengePolicy::Cancel);
    // Tested before the reply is looked at: a reply that arrives although the abort flag is set is
    // dropped, and the caller sees a cancellation instead of whatever the connection reported.
    if (_abortFlag.load()) {
        *error = net::makeURLError(net::NSURLErrorCancelled, net::redactedURLString(endpoint), "the login was aborted");
        return nullptr;
    }
    // Keeps the promise that null comes with an error; the fail helper in getFrob reads the
    // error's domain and code without a null test.
    if (!reply && !*error)
        *error = net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(endpoint), "no reply");
    return reply;
}

// Returns an empty string on failure and leaves the reason in the plugin's error. It does not
// store the result itself: getLoginURL and getSession put it in _frob, and a failed attempt leaves
// that empty so the next call asks again.
fnd::String KVWFlickrPlugin::getFrob()
{
    setError(nullptr);
    const fnd::String endpoint = settings_.restEndpoint();
    auto fail = [&](fnd::Ref<fnd::Error> error) {
        fnd::log("Flickr: no frob: %@ %lld", error->domain(), static_cast<long long>(error->code()));
        setError(error);
        return fnd::String();
    };
    // _param1 travels as api_key and _param2 goes into the signature, so with either one empty no
    // usable request can be built and nothing is sent.
    if (_param1.isEmpty() || _param2.isEmpty())
        return fail(missingValueError(endpoint, "API key"));
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Data> reply = sendLoginRequest({ fnd::String("api_key=") + _param1, fnd::String("method=flickr.auth.getFrob") }, &error);
    if (!reply)
        return fail(error);
    fnd::Ref<xml::Element> root = parseReply(reply.get(), endpoint, &error);
    if (!root)
        return fail(net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(endpoint),
            "the service answered no frob"));
    fnd::String frob = root->stringValue().trimmingWhitespaceAndNewlines();
    // Two failures meet here. With stat "ok" but no text, the service gave no reason, so an
    // authentication error is made up; with any other stat, or none, the error is taken from the
    // reply.
    if (frob.isEmpty() || root->attributeForName("stat") != std::optional<fnd::String>("ok"))
        return fail(root->attributeForName("stat") == std::optional<fnd::String>("ok")
                ? net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(endpoint),
                      "the service answered no frob")
                : errorFromReply(root.get()));
    return frob;
}

// Reuses the cached _frob, because the one the user authorizes on this page must be the one
// getSession later exchanges for a token. The result is empty when no frob could be had, and
// getFrob has then already recorded the error.
fnd::String KVWFlickrPlugin::getLoginURL()
{
    if (_frob.isEmpty())
        _frob = getFrob();
    if (_frob.isEmpty())
        return {};
    std::vector<fnd::String> args = { fnd::String("api_key=") + _param1, fnd::String("perms=delete"), fnd::String("frob=") + _frob };
    args.push_back(fnd::String("api_sig=") + getSignature(args, _param2));
    return settings_.authorizationPage() + getParamString(args, true);
}

void KVWFlickrPlugin::loginUsingWebView(web::WebView* webView, bool forceLogin)
{
    // Dropping the cached frob makes getLoginURL request a new one, so a forced login does not
    // continue an earlier authorization.
    if (forceLogin)
        _frob = fnd::String();
    const fnd::String page = getLoginURL();
    auto url = page.isEmpty() ? nullptr : fnd::URL::URLWithString(page);
    if (!url)
        return;
    if (webView) {
        webView->mainFrame().loadRequest(*net::URLRequest::create(url));
        return;
    }
    // Reached only without a web view. An installed opener_ takes the place of the system
    // workspace, and its result alone decides whether the failure is logged.
    bool opened = opener_ ? opener_(*url) : appkit::Workspace::sharedWorkspace().openURL(*url);
    if (!opened)
        fnd::log("Flickr: the authorization page could not be opened");
}

// Call this after the user has authorized the page from getLoginURL. Callers can tell three
// results apart: null means there was no frob, an empty dictionary means the exchange failed and
// the error is set, and a "token" entry means success.
fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::getSession()
{
    if (_frob.isEmpty())
        _frob = getFrob();
    if (_frob.isEmpty())
        return nullptr;
    setError(nullptr);
    auto session = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Data> reply = sendLoginRequest(
        { fnd::String("method=flickr.auth.getToken"), fnd::String("api_key=") + _param1, fnd::String("frob=") + _frob }, &error);
    if (!reply) {
        setError(error);
        return session;
    }
    fnd::Ref<xml::Element> root = parseReply(reply.get(), settings_.restEndpoint(), &error);
    if (!root) {
        // The token stays: a reply that cannot be read says nothing of it.
        setError(error);
        return session;
    }
    fnd::Ref<xml::Element> token = KVWXMLElementAdditions::findElementForTag(*root, "token");
    // _username holds the auth token, not a user name; storeToken later saves it to the keychain.
    // A readable reply without a token empties it, while an unreadable one has returned above and
    // left it alone.
    _username = token ? token->stringValue() : fnd::String();
    if (_username.isEmpty()) {
        setError(root->attributeForName("stat") == std::optional<fnd::String>("ok")
                ? net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(settings_.restEndpoint()),
                      "the service answered no token")
                : errorFromReply(root.get()));
        return session;
    }
    session->setObject(_username, fnd::String("token"));
    return session;
}

// Checks a token with the service and collects the account's names. An empty dictionary means the
// check failed. On success the token becomes the current one and the account's capabilities are
// looked up.
fnd::Ref<fnd::Dictionary> KVWFlickrPlugin::loginInfoForToken(const fnd::String& token)
{
    // Creating sets is allowed unless the service says otherwise: if the look-up below fails or
    // lacks the attribute, this value stands.
    _canCreate = true;
    auto info = fnd::Dictionary::createMutable();
    if (token.isEmpty()) {
        setError(missingValueError(settings_.restEndpoint(), "token"));
        return info;
    }
    fnd::Ref<xml::Element> reply = _callFlickrAPIMethod("flickr.auth.checkToken", { fnd::String("auth_token=") + token }, false);
    fnd::Ref<xml::Element> auth = reply ? KVWXMLElementAdditions::elementForName(*reply, "auth") : nullptr;
    fnd::Ref<xml::Element> user = auth ? KVWXMLElementAdditions::elementForName(*auth, "user") : nullptr;
    std::optional<fnd::String> nsid = user ? user->attributeForName("nsid") : std::nullopt;
    if (!nsid || nsid->isEmpty()) {
        // Without a reply, the error from the call itself is kept and not replaced by this more
        // general one.
        if (reply)
            setError(net::makeURLError(net::NSURLErrorBadServerResponse, net::redactedURLString(settings_.restEndpoint()),
                "the token check named no account"));
        return info;
    }
    for (const char* key : { "fullname", "username", "nsid" })
        if (auto value = user->attributeForName(key))
            info->setObject(*value, fnd::String(key));
    // Assigned only once the check has named an account, so a rejected token does not displace the
    // one in use.
    _username = token;

    if (fnd::Ref<xml::Element> sets = _callFlickrAPIMethod("flickr.photosets.getList", {}, false))
        if (auto photosets = KVWXMLElementAdditions::elementForName(*sets, "photosets"))
            if (auto canCreate = photosets->attributeForName("cancreate"))
                _canCreate = isNonZero(canCreate);
    // Read before the second look-up, which may record an error of its own.
    fnd::Ref<fnd::Error> listError = error();
    if (fnd::Ref<xml::Element> people = _callFlickrAPIMethod("flickr.people.getInfo", { fnd::String("user_id=") + *nsid }, false))
        if (auto person = KVWXMLElementAdditions::elementForName(*people, "person"))
            if (auto isPro = person->attributeForName("ispro"))
                _isPro = isNonZero(isPro);
    // The first failure of the two capability look-ups stays for the host.
    if (listError)
        setError(listError);
    return info;
}

fnd::String KVWFlickrPlugin::keychainURLForUsername(const fnd::String& userID)
{
    if (userID.isEmpty())
        return {};
    std::optional<fnd::String> host = _manager ? _manager->applicationKeychainHost() : std::nullopt;
    fnd::String prefix = host && !host->isEmpty() ? *host + "." : fnd::String();
    // A record name in the service's literal form, not a connection; "@" in the
    // id is escaped so that exactly one "@" stands before the host.
    return fnd::String("http://") + KVWStringAdditions::addingPercentEscapes(userID) + fnd::String("@") + prefix
        + settings_.web.host + "/services/auth/1";
}

// Success needs a stored token and a live answer from the service that includes a user name, so a
// network failure gives false just as a rejected token does.
bool KVWFlickrPlugin::validateCredentials()
{
    if (_serviceUsername.isEmpty() || !_manager)
        return false;
    std::optional<fnd::String> stored = _manager->loadKeychainInformationForURL(keychainURLForUsername(_serviceUsername));
    if (!stored || stored->isEmpty())
        return false;
    fnd::Ref<fnd::Dictionary> info = loginInfoForToken(*stored);
    fnd::Value name = info->objectForKey(fnd::String("username"));
    if (!name.isString())
        return false;
    setDisplayName(name.stringValue());
    return true;
}

// Needs a token already in _username, from getSession or loginInfoForToken. It writes two records:
// the token under the user's own URL, where validateCredentials looks for it, and the user id
// under the default URL. Each old record is removed before the new one is saved.
bool KVWFlickrPlugin::storeToken(const fnd::String& userID)
{
    if (!_manager || userID.isEmpty() || _username.isEmpty())
        return false;
    const fnd::String recordURL = keychainURLForUsername(userID);
    _manager->removeKeychainInformationForURL(recordURL);
    _manager->saveKeychainInformationForURL(recordURL, _username);
    const fnd::String defaultURL = keychainURLForDefaultUsername();
    _manager->removeKeychainInformationForURL(defaultURL);
    _manager->saveKeychainInformationForURL(defaultURL, userID);
    return true;
}

fnd::String KVWFlickrPlugin::serviceUsernameForSettings(const fnd::Dictionary& settings) const
{
    fnd::Value value = settings.objectForKey(fnd::String("FlickrSettingUsername"));
    return value.isString() ? value.stringValue() : fnd::String();
}
