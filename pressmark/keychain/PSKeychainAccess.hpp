#pragma once
// PSKeychainAccess: finds, saves and removes the commerce account entry of
// the order flow in the user's default keychain, one generic-password item
// per service and server environment: service name = the service text
// followed directly by the environment text when one is given and not
// empty, account "RuzOravu". The item's data is the entry's text form as
// UTF-8 (at most 255 bytes; a longer text is refused, not cut).
// Entries hold credentials: nothing here logs them.
// Ownership: the shared instance lives for the process; found entries are
// new objects owned by the caller.
// Threads: meant for the main thread; the keychain calls are synchronous
// (the keychain itself is thread-safe).

#include "pressmark/keychain/ISKeychainEntry.hpp"

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

class PSKeychainAccess final : public fnd::Object {
    FND_CLASS(PSKeychainAccess, fnd::Object)
    /// The process's single instance, made on first use.
    static PSKeychainAccess& sharedInstance();

    /// The item's service name for a service and an environment.
    static fnd::String keychainServiceName(const fnd::String& service, const fnd::String& environment);

    /// The stored entry, or null when there is no item. An item whose data does
    /// not decode (or is not UTF-8, or too long) gives an entry without values.
    fnd::Ref<ISKeychainEntry> findKeychainEntryForService(const fnd::String& service,
        const fnd::String& environment = fnd::String());
    /// YES when the entry's text form was stored, replacing an existing item.
    /// NO for an empty text, a text of 256 bytes or more, a keychain failure,
    /// or an existing item that could not be removed (it then stays).
    bool saveKeychainEntry(const ISKeychainEntry& entry, const fnd::String& service,
        const fnd::String& environment = fnd::String());
    /// YES when an item was found and deleted; NO otherwise (also when missing).
    bool removeKeychainEntryForService(const fnd::String& service, const fnd::String& environment = fnd::String());

private:
    PSKeychainAccess() = default;
};
