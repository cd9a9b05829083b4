/*
 * Answers the settings sheets by passing account state and listing to the plug-in, reachability
 * and prompts to the shared utilities, and changes to secondary users straight to the service.
 * Those changes run on a private synchronous account, and the keychain follows only after the
 * service reports success. Listing is asynchronous: callers queue under a mutex until the plug-in
 * sends the selector registered at the end, which empties the queue. validateCredentials and
 * showAccountPrompt are tied by a prompt count, so the first should run before the second within a
 * request.
 */
#include "publishing/gallery/plugin/KVWNimbrelSettingsServices.hpp"

#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "svkit/MemberAccount.hpp"

namespace {

// Null when there are no utilities, no shared credentials or no account could be made; callers
// must check. Being synchronous, the account lets them read a transaction's outcome as soon as the
// call returns.
fnd::Ref<sv::MemberAccount> synchronousAccount()
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    auto shared = utils ? utils->sharedCredentials() : nullptr;
    if (!shared)
        return nullptr;
    // An account of its own: the shared one may be in use on another thread.
    auto account = sv::MemberAccount::accountWithName(shared->name(), shared->password(), shared->applicationID());
    if (account)
        account->setIsSynchronous(true);
    return account;
}

} // namespace

bool KVWNimbrelSettingsServices::validateCredentials()
{
    // Taken before the plug-in's check, which may itself show a prompt; showAccountPrompt compares
    // against it to see whether one appeared since.
    _promptsBeforeValidation = KVWNimbrelUtilsImpl::upsellShowCount();
    return _plugin.validateCredentials();
}
fnd::Ref<fnd::Error> KVWNimbrelSettingsServices::error() { return _plugin.error(); }
void KVWNimbrelSettingsServices::setError(const fnd::Ref<fnd::Error>& error) { _plugin.setError(error); }
fnd::String KVWNimbrelSettingsServices::displayName() { return _plugin.displayName(); }
fnd::String KVWNimbrelSettingsServices::username() { return _plugin.username(); }
bool KVWNimbrelSettingsServices::hasPassword() { return !_plugin.password().isEmpty(); }
fnd::String KVWNimbrelSettingsServices::baseURL() { return _plugin.baseURL(); }
fnd::String KVWNimbrelSettingsServices::serviceKey() { return _plugin.serviceKey(); }

bool KVWNimbrelSettingsServices::canTalkToNimbrel(fnd::Ref<fnd::Error>* error)
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    if (!utils) {
        // Callers may pass null when they do not need the reason.
        if (error)
            *error = fnd::Error::create(fnd::String("Nimbrel"), 110);
        return false;
    }
    return utils->canTalkToNimbrel(error);
}

void KVWNimbrelSettingsServices::listSecondaryUsers(UsersAnswer answer)
{
    {
        // The answer is queued before the request goes out, or a quick reply would find nobody
        // waiting. The lock ends before the plug-in is called, because a reply within that call
        // takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        _waiting.push_back(std::move(answer));
    }
    _plugin.listSecondaryUsersToTarget(this, fnd::Selector("_plugin:retrievedUsers:error:contextInfo:"), {});
}

// One reply serves all callers waiting at that moment: with two queued, the first reply answers
// both and the second finds an empty list. The answers run outside the lock, so one of them may
// call listSecondaryUsers again without a deadlock.
void KVWNimbrelSettingsServices::_retrievedUsers(const fnd::Value& records, const fnd::Value& error)
{
    std::vector<UsersAnswer> waiting;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        waiting.swap(_waiting);
    }
    for (auto& answer : waiting)
        answer(records.asArray(), error.as<fnd::Error>());
}

bool KVWNimbrelSettingsServices::createSecondaryUser(const fnd::String& name, const fnd::String& password)
{
    auto account = synchronousAccount();
    if (!account || password.isEmpty())
        return false;
    auto transaction = account->createSecondaryUserWithName(name, password);
    if (!transaction || !transaction->isSuccessful())
        return false;
    // The record's URL is made from the user's name and the owning account's name. Without a
    // manager nothing is stored, yet the result is still true, since the service did create the
    // user.
    if (auto* manager = _plugin.manager())
        manager->saveKeychainInformationForURL(KVWNimbrelPlugin::secondaryUserKeychainURL(name, account->name()), password);
    return true;
}

// The password comes first here and the name second, the reverse of createSecondaryUser. Both are
// strings, so the compiler does not notice a swap.
bool KVWNimbrelSettingsServices::resetSecondaryUserPassword(const fnd::String& password, const fnd::String& name)
{
    auto account = synchronousAccount();
    if (!account || password.isEmpty())
        return false;
    auto transaction = account->resetPassword(password, name);
    if (!transaction || !transaction->isSuccessful())
        return false;
    if (auto* manager = _plugin.manager())
        manager->saveKeychainInformationForURL(KVWNimbrelPlugin::secondaryUserKeychainURL(name, account->name()), password);
    return true;
}

bool KVWNimbrelSettingsServices::removeSecondaryUser(const fnd::String& name)
{
    auto account = synchronousAccount();
    if (!account)
        return false;
    auto transaction = account->removeSecondaryUserNamed(name);
    if (!transaction || !transaction->isSuccessful())
        return false;
    // Reached only once the service removed the user; after a failed request the stored password
    // remains.
    if (auto* manager = _plugin.manager())
        manager->removeKeychainInformationForURL(KVWNimbrelPlugin::secondaryUserKeychainURL(name, account->name()));
    return true;
}

bool KVWNimbrelSettingsServices::hasSharedAccount()
{
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    return utils && utils->sharedCredentials();
}

void KVWNimbrelSettingsServices::openAccountSettings() { KVWNimbrelUtilsImpl::openNimbrelPrefPane(); }

void KVWNimbrelSettingsServices::showAccountPrompt()
{
    // The user asked for the settings: the prompt shows even when an earlier
    // run showed it, but not twice for one request.
    if (KVWNimbrelUtilsImpl::upsellShowCount() != _promptsBeforeValidation)
        return;
    KVWNimbrelUtilsImpl* utils = KVWNimbrelPlugin::nimbrelUtils();
    if (!utils)
        return;
    // The suppression has to be lifted before the window is asked for.
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
    utils->displayUpsellWindow();
}

namespace {

void setUpServices(fnd::ClassBuilder<KVWNimbrelSettingsServices>& c)
{
    // The name must match the selector in listSecondaryUsers exactly. Argument 1 holds the records
    // and 2 the error; absent ones become empty values, and the context is ignored.
    c.method("_plugin:retrievedUsers:error:contextInfo:", [](KVWNimbrelSettingsServices& s, std::span<const fnd::Value> args) {
        s._retrievedUsers(args.size() > 1 ? args[1] : fnd::Value(), args.size() > 2 ? args[2] : fnd::Value());
        return fnd::Value();
    });
}

} // namespace

FND_DEFINE_CLASS_NAMED(KVWNimbrelSettingsServices, "KVWNimbrelSettingsServices", setUpServices)
