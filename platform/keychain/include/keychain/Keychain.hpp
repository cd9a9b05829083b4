#pragma once
// Keychain: the system's own password store. Generic-password items, keyed
// by (service, account), with their secret data, kept in one file per
// keychain; the default keychain is "$XDG_DATA_HOME/keychains/login.keychain".
//
// The file holds every item as one binary property list, encrypted whole with
// AES-256-GCM (a fresh random nonce at every write; the file header, magic
// and nonce, is the associated data). The 256-bit key is in a key file of the
// user's key folder, apart from every store's folder ("$XDG_CONFIG_HOME/
// keychain-keys/<SHA-256 of the store's path>.key", folder 0700, file 0600,
// made once and linked into place; keyPathForStore), or handed in by the host.
// A key that an earlier version kept beside its store ("<store>.key") is moved
// there at the next open. What the encryption protects: copies of the store's
// folder (backups, synced folders, a reader given that folder), which never
// hold the key. What it does not: other processes of the same user, which can
// read the key folder as well. Moving a store needs its key moved with it.
//
// The folder must be the user's with mode 0700 and the files 0600; a store
// whose folder or files carry group or other bits, or belong to another
// user, is refused. Each change reads, changes and writes the whole store
// under an advisory lock (flock on "<store>.lock"), atomically (temporary
// file, fsync, rename), so processes never lose each other's items. A store
// whose tag does not verify, or that does not parse, is an error and is left
// as it is: never silently reset. Secrets are wiped from memory after use
// and never logged.
// Ownership: a Keychain owns its key (wiped when it goes).
// Threads: thread-safe; every call takes the store's lock for its duration.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace keychain {

/// The platform's result codes (OSStatus values).
using OSStatus = int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNoSuchKeychain = -25294;
inline constexpr OSStatus errSecInvalidKeychain = -25295;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;

class Keychain final : public fnd::Object {
    FND_CLASS(Keychain, fnd::Object)
    static constexpr size_t kKeyBytes = 32;
    /// The largest store file read (bigger: errSecDecode).
    static constexpr size_t kMaxFileBytes = size_t(16) << 20;
    /// Longest service or account name and item data, in bytes.
    static constexpr size_t kMaxNameBytes = 4096;
    static constexpr size_t kMaxDataBytes = size_t(1) << 20;

    /// The default keychain (folder made with 0700 when missing); null with
    /// a status on failure.
    static fnd::Ref<Keychain> defaultKeychain(OSStatus* status = nullptr);
    /// Where the key of the store at `path` lives (the store's folder must
    /// exist); empty when the user has no configuration folder.
    static fnd::String keyPathForStore(const fnd::String& path);
    /// The keychain at `path` with the key file beside it (made, with a new
    /// random key, when neither store nor key file exists yet).
    static fnd::Ref<Keychain> open(const fnd::String& path, OSStatus* status = nullptr);
    /// The keychain at `path` with a key the host keeps.
    static fnd::Ref<Keychain> open(const fnd::String& path, std::span<const uint8_t, kKeyBytes> key,
        OSStatus* status = nullptr);

    /// SecKeychainAddGenericPassword: errSecDuplicateItem when the item exists.
    OSStatus addGenericPassword(const fnd::String& service, const fnd::String& account, std::span<const uint8_t> data);
    /// SecKeychainFindGenericPassword: the data, or errSecItemNotFound.
    OSStatus findGenericPassword(const fnd::String& service, const fnd::String& account, std::vector<uint8_t>* data);
    /// SecKeychainItemDelete of the item found by service and account.
    OSStatus deleteGenericPassword(const fnd::String& service, const fnd::String& account);
    /// The number of items.
    OSStatus count(size_t* items);

    const fnd::String& path() const noexcept { return path_; }
    fnd::String description() const override;
    ~Keychain() override;

    struct Item;

private:
    Keychain(fnd::String path, std::span<const uint8_t, kKeyBytes> key);
    /// Runs `change` on the items under the lock; writes when it answers true.
    template<class F>
    OSStatus transact(bool exclusive, F&& change);

    fnd::String path_;
    std::array<uint8_t, kKeyBytes> key_ {};
};

/// Text of a status ("The specified item already exists in the keychain.").
fnd::String statusDescription(OSStatus status);

} // namespace keychain
