// Fuzzes the keychain file reader: any bytes as a store give items or an
// error, never a crash.

#include "keychain/detail/KeychainFile.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::array<uint8_t, keychain::Keychain::kKeyBytes> key {};
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<keychain::detail::KeychainItem> items;
    keychain::detail::decodeKeychainFile(bytes, key, items);
    // Round trip what decoded.
    std::vector<uint8_t> sealed;
    if (keychain::detail::encodeKeychainFile(items, key, sealed) == keychain::errSecSuccess) {
        std::vector<keychain::detail::KeychainItem> again;
        if (keychain::detail::decodeKeychainFile(sealed, key, again) != keychain::errSecSuccess || again.size() != items.size())
            __builtin_trap();
    }
    return 0;
}
