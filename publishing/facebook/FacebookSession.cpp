// Login and session: the token, the login page, the session exchange, the
// keychain records and validateCredentials.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/facebook/FacebookValues.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "net/URLRequest.hpp"
#include "web/WebView.hpp"

#include <cmath>
#include <cstdlib>

namespace {

// Obtains a session and keeps it in the keychain. In a login, getLoginURL gets a token and builds
// the page that authorises it, and getSession then trades the same token for a session key and
// secret, held in _username and _password, where the REST client finds them. storeSession comes
// after that, since it asks the service for the account through the live session before writing
// the records. On a later start validateCredentials reads the record back, fills the same two
// fields and proves them with a call for the display name.
void loadPage(web::WebView& webView, const fnd::String& urlText)
{
    auto url = fnd::URL::URLWithString(urlText);
    if (url)
        webView.mainFrame().loadRequest(*net::URLRequest::create(url));
}

} // namespace

// Reads the "key|secret|expiry" text that storeSession writes. Three non-empty pieces are needed
// and further ones are ignored: "k|s|1200.7" gives an expiry of 1200, while "k||0" and "k|s" give
// no record.
std::optional<FacebookSessionRecord> FacebookSessionRecord::parse(const fnd::String& text)
{
    std::string_view rest = text.utf8();
    std::vector<std::string_view> pieces;
    while (true) {
        size_t bar = rest.find('|');
        // Without a further bar the substring runs to the end, so the last piece is stored before
        // the loop stops.
        pieces.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    if (pieces.size() < 3 || pieces[0].empty() || pieces[1].empty() || pieces[2].empty())
        return std::nullopt;
    // The expiry: decimal seconds since 1970, truncated; 0 never expires.
    std::string expiry(pieces[2]);
    char* end = nullptr;
    double seconds = std::strtod(expiry.c_str(), &end);
    // The number has to fill the whole piece, so "12x" is refused, as are negative, infinite and
    // not-a-number values.
    if (end == expiry.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return FacebookSessionRecord { fnd::String(pieces[0]), fnd::String(pieces[1]), std::trunc(seconds) };
}

bool FacebookSessionRecord::isExpired(double nowSince1970) const
{
    // Compared in whole seconds and strictly: an expiry of 1000 still holds at 1000.9 and has
    // passed at 1001.
    return expiry != 0 && expiry < std::trunc(nowSince1970);
}

// The token is the text of the reply's root element. This call needs no session, so it works
// before login; without a reply the token is empty and callers stop there.
fnd::String KVWFacebookPlugin::getToken()
{
    auto reply = _callFacebookAPIMethod("facebook.auth.createToken", {}, false);
    return reply ? reply->stringValue() : fnd::String();
}

fnd::String KVWFacebookPlugin::getLoginURL(bool popup, bool skipCookie)
{
    // An existing token is reused unless skipCookie asks for a fresh one. It stays in _token
    // because getSession must redeem the very token that the page authorised.
    if (_token.isEmpty() || skipCookie) {
        _token = fnd::String();
        _token = getToken();
    }
    if (_token.isEmpty())
        return {};
    std::vector<fnd::String> args = { fnd::String("api_key=") + _param1, fnd::String("v=") + apiVersion(), fnd::String("auth_token=") + _token };
    // The two flags are bare words without a value.
    if (popup)
        args.push_back("popup");
    if (skipCookie)
        args.push_back("skipcookie");
    return settings_.webOrigin() + fnd::String("/login.php?") + getParamString(args, true);
}

void KVWFacebookPlugin::loginUsingWebView(web::WebView& webView, bool forceLogin)
{
    // forceLogin is passed on as skipCookie, so a forced login also starts with a new token.
    fnd::String url = getLoginURL(true, forceLogin);
    if (url.isEmpty()) {
        fnd::log("Facebook: no login page without a token");
        return;
    }
    loadPage(webView, url);
}

// Null means that no token could be had, and an empty dictionary that the exchange brought no
// reply; in both cases the current session fields stay as they were.
fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::getSession()
{
    if (_token.isEmpty())
        _token = getToken();
    if (_token.isEmpty())
        return nullptr;
    auto reply = _callFacebookAPIMethod("facebook.auth.getSession", { fnd::String("auth_token=") + _token }, false);
    if (!reply)
        return fnd::Dictionary::createMutable();
    auto result = sessionFromReply(*reply);
    // Both fields are overwritten by what the reply holds, and the calls that follow are sent and
    // signed with them.
    _username = fbvalues::text(result.get(), "session_key");
    _password = fbvalues::text(result.get(), "secret");
    return result;
}

fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::sessionFromReply(const xml::Element& reply)
{
    auto result = fnd::Dictionary::createMutable();
    // A child missing from the reply stays missing in the result, and storeSession then refuses to
    // save it.
    for (const char* name : { "session_key", "expires", "secret" })
        if (auto child = KVWXMLElementAdditions::elementForName(reply, name))
            result->setObject(child->stringValue(), fnd::String(name));
    return result;
}

namespace {

// Takes two calls, one for the ID of the logged-in user and one for that user's record. The result
// is empty if either brings nothing usable.
fnd::String userInfoField(KVWFacebookPlugin& plugin, const char* field)
{
    auto loggedIn = plugin._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false);
    fnd::String uid = loggedIn ? loggedIn->stringValue() : fnd::String();
    if (uid.isEmpty())
        return {};
    auto info = plugin._callFacebookAPIMethod("facebook.users.getInfo", { fnd::String("uids=") + uid, "fields=name" }, false);
    auto user = info ? KVWXMLElementAdditions::elementForName(*info, "user") : nullptr;
    return user ? fbvalues::childText(*user, field) : fnd::String();
}

} // namespace

fnd::String KVWFacebookPlugin::accountNameForCurrentSession() { return userInfoField(*this, "uid"); }

fnd::String KVWFacebookPlugin::displayNameForCurrentSession() { return userInfoField(*this, "name"); }

bool KVWFacebookPlugin::hasExtendedPermissions()
{
    auto reply = _callFacebookAPIMethod("facebook.users.hasAppPermission", { "ext_perm=photo_upload" }, false);
    return reply && reply->stringValue() != "0";
}

void KVWFacebookPlugin::askForExtendedPermissions(web::WebView& webView)
{
    // Loaded as a web page and not sent as a REST call, so it carries neither session key nor
    // signature. The permission named here is the one hasExtendedPermissions asks about.
    loadPage(webView, settings_.webOrigin() + "/authorize.php?" +
        getParamString({ fnd::String("api_key=") + _param1, "v=1.0", "ext_perm=photo_upload" }, true));
}

// Saving and loading both have to build the name here, or a stored record is not found again. The
// REST host setting is part of the name, so changing that setting leads to other records.
fnd::String KVWFacebookPlugin::keychainURLForUsername(const fnd::String& name)
{
    if (name.isEmpty())
        return {};
    std::optional<fnd::String> host = _manager ? _manager->applicationKeychainHost() : std::nullopt;
    fnd::String prefix = host && !host->isEmpty() ? *host + "." : fnd::String();
    // A record name in the service's literal form, not a connection. The id
    // the service returned is escaped (as the other plug-ins do), so that
    // exactly one "@" stands before the host and no "/" or ":" in it moves
    // the record under another host or path.
    return fnd::String("https://") + KVWStringAdditions::addingPercentEscapes(name) + fnd::String("@") + prefix + settings_.restHost
        + "/restserver.php?";
}

// Restores the stored session of _serviceUsername and reports whether it works. A missing record
// changes nothing; an expired or malformed one is removed.
bool KVWFacebookPlugin::validateCredentials()
{
    if (_serviceUsername.isEmpty() || !_manager)
        return false;
    const fnd::String recordURL = keychainURLForUsername(_serviceUsername);
    std::optional<fnd::String> stored = _manager->loadKeychainInformationForURL(recordURL);
    if (!stored)
        return false;
    std::optional<FacebookSessionRecord> record = FacebookSessionRecord::parse(*stored);
    if (!record || record->isExpired(fnd::Date::now().timeIntervalSince1970())) {
        // A record that can never be used again is removed, so the next login replaces it.
        _manager->removeKeychainInformationForURL(recordURL);
        fnd::log("Facebook: the stored session of the account is %s and was removed", record ? "expired" : "malformed");
        return false;
    }
    // Both fields must be set before the name is requested, because calls without a session key
    // are refused and the secret signs them.
    _username = record->sessionKey;
    _password = record->secret;
    fnd::String name = displayNameForCurrentSession();
    // An empty name fails the check, but the stored record is kept, unlike an expired one.
    if (name.isEmpty())
        return false;
    setDisplayName(name);
    return true;
}

// Takes the dictionary that getSession returns and saves it only when key, secret and expiry are
// all present as non-empty strings.
bool KVWFacebookPlugin::storeSession(const fnd::Dictionary& session)
{
    auto text = [&](const char* key) {
        fnd::Value value = session.objectForKey(fnd::String(key));
        return value.isString() ? value.stringValue() : fnd::String();
    };
    fnd::String key = text("session_key"), secret = text("secret"), expires = text("expires");
    if (key.isEmpty() || secret.isEmpty() || expires.isEmpty() || !_manager)
        return false;
    // Asked through the session held in the plug-in, not through the one passed in, so getSession
    // must have filled the fields before.
    fnd::String account = accountNameForCurrentSession();
    if (account.isEmpty())
        return false;
    setServiceUsername(account);
    const fnd::String recordURL = keychainURLForUsername(account);
    // The old record is removed first, so the name is free for the new one.
    _manager->removeKeychainInformationForURL(recordURL);
    _manager->saveKeychainInformationForURL(recordURL, key + fnd::String("|") + secret + fnd::String("|") + expires);
    const fnd::String defaultURL = keychainURLForDefaultUsername();
    _manager->removeKeychainInformationForURL(defaultURL);
    // The default record holds just the account ID, from which the name of the session record can
    // be built again.
    _manager->saveKeychainInformationForURL(defaultURL, account);
    return true;
}

fnd::String KVWFacebookPlugin::serviceUsernameForSettings(const fnd::Dictionary& settings) const
{
    fnd::Value value = settings.objectForKey(fnd::String("FacebookSettingUsername"));
    // An entry that is not a string counts as no user name.
    return value.isString() ? value.stringValue() : fnd::String();
}
