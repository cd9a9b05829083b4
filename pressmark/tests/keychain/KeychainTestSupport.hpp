#pragma once
// Helpers of the keychain tests: a scoped replacement of the primary
// Ethernet address, and the raw item data of the default keychain.

#include "pressmark/keychain/ISEthernetAddress.hpp"
#include "pressmark/keychain/ISKeychainModel.hpp"

#include "keychain/Keychain.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pmtest {

/// The computer's primary Ethernet address for a scope (nil: no interface).
class ScopedEthernetAddress {
public:
    explicit ScopedEthernetAddress(std::optional<pressmark::EthernetAddress> address)
    {
        pressmark::setPrimaryEthernetAddressSource([address] { return address; });
    }
    ~ScopedEthernetAddress() { pressmark::setPrimaryEthernetAddressSource({}); }
    ScopedEthernetAddress(const ScopedEthernetAddress&) = delete;
    ScopedEthernetAddress& operator=(const ScopedEthernetAddress&) = delete;
};

inline constexpr pressmark::EthernetAddress kTestEthernetAddress { 0x02, 0x4c, 0x00, 0x0a, 0x05, 0xff };

/// The item's data as text; nil when there is no item.
inline std::optional<std::string> storedKeychainText(const std::string& service, const std::string& account)
{
    auto store = ISKeychainModel::defaultKeychain();
    std::vector<uint8_t> bytes;
    if (!store || store->findGenericPassword(service, account, &bytes) != keychain::errSecSuccess)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

inline void putKeychainText(const std::string& service, const std::string& account, const std::string& text)
{
    auto store = ISKeychainModel::defaultKeychain();
    store->deleteGenericPassword(service, account);
    store->addGenericPassword(service, account,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline size_t keychainItemCount()
{
    size_t items = 0;
    if (auto store = ISKeychainModel::defaultKeychain())
        store->count(&items);
    return items;
}

} // namespace pmtest
