// The gallery plug-in's sign-in: finding and checking the account, and the
// credentials and storage session of later operations.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/URL.hpp"

namespace {

fnd::Ref<fnd::Error> pluginError(std::string_view domain, int64_t code)
{
    return fnd::Error::create(fnd::String(domain), code, nullptr);
}

// The format's two "%@" filled in order; the names are never read as a format.
fnd::String fillNames(fnd::String format, const fnd::String& first, const fnd::String& last)
{
    std::string text(format.utf8());
    // The second search starts past the first placeholder, so the two never overlap. A format with
    // fewer than two falls back to "%@ %@", whose placeholders stand at 0 and 3. With "%@, %@",
    // Ann and Lee, one is 0 and two is 4, so the two characters between them are kept and the
    // result is "Ann, Lee".
    size_t one = text.find("%@");
    size_t two = one == std::string::npos ? std::string::npos : text.find("%@", one + 2);
    if (two == std::string::npos) {
        text = "%@ %@";
        one = 0;
        two = 3;
    }
    return fnd::String(text.substr(0, one) + std::string(first.utf8()) + text.substr(one + 2, two - one - 2)
        + std::string(last.utf8()) + text.substr(two + 2));
}

} // namespace

// The display name stays as it was when the lookup fails, the result is no dictionary or both
// names are empty. The transaction is read right after the call, so the account must already be
// synchronous, as validateCredentials makes it.
void KVWNimbrelPlugin::updateDisplayNameFromAccountInfo(sv::MemberAccount& account)
{
    auto info = account._accountInfo();
    if (!info->isSuccessful())
        return;
    auto names = info->result().asDictionary();
    if (!names)
        return;
    auto field = [&](const char* key) {
        fnd::Value v = names->objectForKey(fnd::String(key));
        return v.isString() ? KVWStringAdditions::replacingMarkupEntities(v.stringValue()) : fnd::String();
    };
    const fnd::String first = field("firstname"), last = field("lastname");
    if (!first.isEmpty() && !last.isEmpty())
        setDisplayName(fillNames(localized("ProperNameConcatenation"), first, last));
    else if (!first.isEmpty() || !last.isEmpty())
        setDisplayName(first.isEmpty() ? last : first);
}

// The password comes from the keychain record of the service user name, or else from the system
// login, and the service then has the last word. The keychain is written only after the service
// accepted the pair.
bool KVWNimbrelPlugin::validateCredentials()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    if (!utils || !_manager) {
        setError(pluginError(WDErrorDomain, 110));
        return false;
    }
    fnd::String name = serviceUsername();
    std::optional<fnd::String> password;
    if (!name.isEmpty())
        password = _manager->loadKeychainInformationForURL(keychainURLForUsername(name));
    bool errorRecorded = false;
    if (name.isEmpty() || !password) {
        // A false answer records error 110 but does not end the method: the system login is still
        // tried. The flag then skips the reachability check, whose own error would replace this
        // one.
        if (!utils->displayNotConfiguredAlert()) {
            setError(pluginError(WDErrorDomain, 110));
            errorRecorded = true;
        }
        utils->setApplicationFolder("Pixora");
        fnd::String systemName, systemPassword;
        utils->getNimbrelLogin(&systemName, &systemPassword);
        if (!systemName.isEmpty() && !systemPassword.isEmpty()) {
            if (name.isEmpty()) {
                name = systemName;
                password = systemPassword;
            } else {
                // Another account's password is never taken for this one.
                password = systemName == name ? std::optional<fnd::String>(systemPassword) : std::nullopt;
            }
        } else {
            password.reset();
        }
    }
    if (!errorRecorded) {
        fnd::Ref<fnd::Error> unreachable;
        if (!utils->canTalkToNimbrel(&unreachable)) {
            setError(unreachable);
            return false;
        }
    }
    // No error is set here. Error 110 stands if the alert answered false; otherwise this call has
    // recorded none.
    if (name.isEmpty() || !password || password->isEmpty())
        return false;
    // Set before the service is asked, so the pair stays in place even when the check below fails.
    setUsername(name, *password);
    auto account = sv::MemberAccount::accountWithName(name, *password, utils->applicationSignature());
    if (!account) {
        setError(pluginError(WDErrorDomain, 110));
        return false;
    }
    account->setIsSynchronous(true);
    auto valid = account->credentialsAreValid();
    // Both parts are needed: a request can succeed and still answer that the credentials are not
    // valid.
    if (valid->isSuccessful() && valid->result().boolValue()) {
        const fnd::String url = keychainURLForUsername(name);
        // The removal must come before the save, since both use the same URL and the other order
        // would delete the new password.
        _manager->removeKeychainInformationForURL(url);
        _manager->saveKeychainInformationForURL(url, *password);
        updateDisplayNameFromAccountInfo(*account);
        return true;
    }
    setError(_manager->errorFromServiceTransaction(*valid));
    return false;
}

// Picks the credential by name and owner, then opens the storage session with it. _credentials is
// assigned before the later steps can fail, so a false return may leave it set while _session
// keeps its earlier value.
bool KVWNimbrelPlugin::initSession()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    if (!utils)
        return false;
    const fnd::String application = utils->applicationSignature();
    const fnd::String owner = authenticationDomain();
    fnd::String name = username();
    sv::Credential credential;
    if (!name.isEmpty()) {
        // An owner makes the name a secondary user under that owner; this route is not checked
        // with the service here.
        if (!owner.isEmpty()) {
            auto user = sv::SecondaryUser::initWithName(name, password(), owner, application);
            credential = user->credential();
            _credentials = fnd::Value(user);
        } else {
            auto account = sv::MemberAccount::accountWithName(name, password(), application);
            if (!account)
                return false;
            credential = account->credential();
            _credentials = fnd::Value(account);
            // Without a parent operation this is false, so the account is validated; only mode 2
            // skips the request.
            const bool background = parentOperation() && parentOperation()->operationMode() == 2;
            if (!background) {
                account->setIsSynchronous(true);
                const int status = account->validateCredentials();
                // Only status 1 passes; any other value is handed on as the error code.
                if (status != 1) {
                    setError(pluginError(sv::SVKitErrorDomain, status));
                    return false;
                }
            }
        }
    } else {
        // No account name: a secondary user with the empty name, never validated.
        auto user = sv::SecondaryUser::initWithName(fnd::String(), password(), owner, application);
        credential = user->credential();
        _credentials = fnd::Value(user);
    }
    // The path names the owner of the storage, not the user who signs in: user "bob" under owner
    // "ann" gets host/ann, while "bob" without an owner gets host/bob.
    const fnd::String root = utils->galleryUploadHost() + "/"
        + fnd::stringByAddingPercentEncoding(owner.isEmpty() ? name : owner, fnd::URLCharacterSet::Path);
    _session = sv::BrennetSession::create(root, credential);
    if (!_session)
        return false;
    _session->setIsSynchronous(true);
    return true;
}
