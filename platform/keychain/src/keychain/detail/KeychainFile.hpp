#pragma once
// The keychain file format: "LUMKCHN1" (8 bytes), a 12-byte nonce, the
// AES-256-GCM ciphertext of a binary property list (an array of items, each
// a dictionary "svce", "acct", "v_Data"), and the 16-byte tag. Magic and
// nonce are the associated data.
// Threads: pure functions.

#include "keychain/Keychain.hpp"

#include <array>
#include <string>
#include <vector>

namespace keychain::detail {

/// One generic-password item; its data is wiped when it goes.
struct KeychainItem {
    std::string service;
    std::string account;
    std::vector<uint8_t> data;
    KeychainItem() = default;
    KeychainItem(KeychainItem&&) noexcept = default;
    KeychainItem& operator=(KeychainItem&&) noexcept = default;
    KeychainItem(const KeychainItem&) = default;
    ~KeychainItem();
};

/// The items of a file's bytes: errSecDecode when it is truncated, the tag
/// does not verify or the list is not well formed.
OSStatus decodeKeychainFile(const std::vector<uint8_t>& bytes, const std::array<uint8_t, Keychain::kKeyBytes>& key,
    std::vector<KeychainItem>& items);
/// The file bytes for the items, with a fresh random nonce.
OSStatus encodeKeychainFile(const std::vector<KeychainItem>& items, const std::array<uint8_t, Keychain::kKeyBytes>& key,
    std::vector<uint8_t>& out);

} // namespace keychain::detail
