// The commerce account entry per service and environment (see PSKeychainAccess.hpp).

#include "pressmark/keychain/PSKeychainAccess.hpp"

#include "fnd/ClassInfo.hpp"
#include "keychain/Keychain.hpp"

#include <span>
#include <string.h>
#include <vector>

using namespace fnd;

// Keeps one credential entry per service and environment in the default keychain. Saving turns the
// entry into UTF-8 text, and finding decodes that text into a new entry, with the same byte limit
// checked in both directions. All three operations build the item name with one helper, so the
// same service and environment must be given to reach the same item.
FND_DEFINE_CLASS(PSKeychainAccess)

PSKeychainAccess& PSKeychainAccess::sharedInstance()
{
    static PSKeychainAccess* instance = new PSKeychainAccess(); // kept for the process's life
    return *instance;
}

String PSKeychainAccess::keychainServiceName(const String& service, const String& environment)
{
    return environment.isEmpty() ? service : service + environment;
}

Ref<ISKeychainEntry> PSKeychainAccess::findKeychainEntryForService(const String& service, const String& environment)
{
    Ref<keychain::Keychain> store = ISKeychainModel::defaultKeychain();
    if (!store)
        return nullptr;
    String serviceName = keychainServiceName(service, environment);
    std::vector<uint8_t> bytes;
    // A missing item and a failed keychain call both give null, so a caller cannot tell them
    // apart.
    if (store->findGenericPassword(serviceName, String(ISRuzOravuAccountName), &bytes) != keychain::errSecSuccess)
        return nullptr;
    Ref<ISKeychainEntry> entry = ISKeychainEntry::createWithServiceName(serviceName);
    if (bytes.size() < ISKeychainModel::maximumByteLengthOfKeychainData()) {
        if (std::optional<String> text = String::fromBytes(bytes.data(), bytes.size(), StringEncoding::UTF8))
            entry->decodeFromString(*text); // a text that does not decode leaves the entry without values
    }
    // The raw credential bytes are overwritten before the vector frees them; explicit_bzero is
    // used because a plain memset before a free may be optimised away.
    if (!bytes.empty())
        ::explicit_bzero(bytes.data(), bytes.size());
    return entry;
}

bool PSKeychainAccess::saveKeychainEntry(const ISKeychainEntry& entry, const String& service, const String& environment)
{
    String text = entry.encodeToString();
    std::string_view bytes = text.utf8();
    // Strictly below the limit, as in findKeychainEntryForService: 255 bytes are stored and 256
    // refused, so no item is saved that a lookup would reject for its length.
    if (bytes.empty() || bytes.size() >= ISKeychainModel::maximumByteLengthOfKeychainData())
        return false;
    Ref<keychain::Keychain> store = ISKeychainModel::defaultKeychain();
    if (!store)
        return false;
    String serviceName = keychainServiceName(service, environment);
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    keychain::OSStatus status = store->addGenericPassword(serviceName, String(ISRuzOravuAccountName), data);
    if (status == keychain::errSecDuplicateItem) {
        // serviceName already contains the environment, so the environment argument stays at its
        // empty default; passing it again would append it twice and address another item.
        if (!removeKeychainEntryForService(serviceName))
            return false;
        status = store->addGenericPassword(serviceName, String(ISRuzOravuAccountName), data);
    }
    return status == keychain::errSecSuccess;
}

bool PSKeychainAccess::removeKeychainEntryForService(const String& service, const String& environment)
{
    Ref<keychain::Keychain> store = ISKeychainModel::defaultKeychain();
    if (!store)
        return false;
    return store->deleteGenericPassword(keychainServiceName(service, environment), String(ISRuzOravuAccountName))
        == keychain::errSecSuccess;
}
