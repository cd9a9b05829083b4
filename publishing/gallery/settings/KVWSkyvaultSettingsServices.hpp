#pragma once
// What the gallery settings sheets ask of the plug-in, its utilities and the
// service account: signing in, the account's names, reachability, the
// secondary users and their passwords. KVWNimbrelSettingsServices is the
// plug-in's; tests give their own.
// Passwords of secondary users live only in the keychain record the plug-in
// names for them, never in the album settings.
// Threads: called on the main thread; listSecondaryUsers may answer on any thread.

#include "fnd/Array.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <optional>

class KVWSkyvaultSettingsServices {
public:
    virtual ~KVWSkyvaultSettingsServices() = default;

    virtual bool validateCredentials() = 0;
    virtual fnd::Ref<fnd::Error> error() = 0;
    virtual void setError(const fnd::Ref<fnd::Error>& error) = 0;
    virtual fnd::String displayName() = 0;
    virtual fnd::String username() = 0;
    virtual bool hasPassword() = 0;
    virtual fnd::String baseURL() = 0;
    virtual fnd::String serviceKey() = 0;
    /// The utilities' canTalkToNimbrel:.
    virtual bool canTalkToNimbrel(fnd::Ref<fnd::Error>* error) = 0;

    using UsersAnswer = std::function<void(fnd::Ref<fnd::Array> records, fnd::Ref<fnd::Error> error)>;
    /// listSecondaryUsersToTarget:selector:contextInfo:, records {"username", "password"}.
    virtual void listSecondaryUsers(UsersAnswer answer) = 0;
    /// The shared member account's operations; false when it failed or there is no account.
    virtual bool createSecondaryUser(const fnd::String& name, const fnd::String& password) = 0;
    virtual bool resetSecondaryUserPassword(const fnd::String& password, const fnd::String& name) = 0;
    virtual bool removeSecondaryUser(const fnd::String& name) = 0;
    virtual bool hasSharedAccount() = 0;
    /// The utilities' openNimbrelPrefPane: where the user sets the account up.
    virtual void openAccountSettings() = 0;
    /// The account prompt ("Nimbrel-upsell") for a user with no account,
    /// unless the last validateCredentials showed it already.
    virtual void showAccountPrompt() = 0;
};
