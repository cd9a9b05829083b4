#pragma once
// KVWNimbrelSettingsServices: the settings sheets' services over the gallery
// plug-in, its shared utilities and the shared member account. A secondary
// user's password, once the service took it, is kept in the keychain record
// the plug-in names for it (and removed with the user), so that the album
// settings never carry it and the listing shows it on this machine only.
// Ownership: made and owned by the plug-in, which it does not retain.
// Threads: the main thread; the listing answers on the thread the plug-in answers on.

#include "publishing/gallery/settings/KVWSkyvaultSettingsServices.hpp"

#include "fnd/Object.hpp"

#include <mutex>

class KVWNimbrelPlugin;

class KVWNimbrelSettingsServices final : public fnd::Object, public KVWSkyvaultSettingsServices {
    FND_CLASS(KVWNimbrelSettingsServices, fnd::Object)
    explicit KVWNimbrelSettingsServices(KVWNimbrelPlugin& plugin) : _plugin(plugin) { }

    bool validateCredentials() override;
    fnd::Ref<fnd::Error> error() override;
    void setError(const fnd::Ref<fnd::Error>& error) override;
    fnd::String displayName() override;
    fnd::String username() override;
    bool hasPassword() override;
    fnd::String baseURL() override;
    fnd::String serviceKey() override;
    bool canTalkToNimbrel(fnd::Ref<fnd::Error>* error) override;
    void listSecondaryUsers(UsersAnswer answer) override;
    bool createSecondaryUser(const fnd::String& name, const fnd::String& password) override;
    bool resetSecondaryUserPassword(const fnd::String& password, const fnd::String& name) override;
    bool removeSecondaryUser(const fnd::String& name) override;
    bool hasSharedAccount() override;
    void openAccountSettings() override;
    void showAccountPrompt() override;

    /// The plug-in's answer (`_plugin:retrievedUsers:error:contextInfo:`).
    void _retrievedUsers(const fnd::Value& records, const fnd::Value& error);

private:
    KVWNimbrelPlugin& _plugin;
    std::mutex _mutex;
    std::vector<UsersAnswer> _waiting; // guarded by _mutex
    uint64_t _promptsBeforeValidation = 0;
};
