// Fuzzes the keychain file reader: any bytes as a store give items or an
// error, never a crash. The first byte picks what the rest is:
//   even: a whole store file (magic, nonce, ciphertext, tag), which random
//         bytes rarely get past the tag with;
//   odd:  the plain item list, sealed here with the fuzzer's key the way a
//         store is, so that the list reader behind the tag is reached.
// What decoded is written again and must decode to as many items.

#include "keychain/detail/KeychainFile.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr char kMagic[8] = { 'L', 'U', 'M', 'K', 'C', 'H', 'N', '1' };
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// magic, a zero nonce, AES-256-GCM of `plain` (magic and nonce as associated data), tag.
std::vector<uint8_t> seal(const uint8_t* plain, size_t size, const std::array<uint8_t, keychain::Keychain::kKeyBytes>& key)
{
    std::vector<uint8_t> out(sizeof kMagic + kNonceBytes, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    const size_t header = out.size();
    out.resize(header + size + kTagBytes);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int final = 0;
    const bool ok = context && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1
        && EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), out.data() + sizeof kMagic) == 1
        && EVP_EncryptUpdate(context, nullptr, &length, out.data(), int(header)) == 1
        && EVP_EncryptUpdate(context, out.data() + header, &length, plain, int(size)) == 1
        && EVP_EncryptFinal_ex(context, out.data() + header + size_t(length), &final) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), out.data() + header + size) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        out.clear();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::array<uint8_t, keychain::Keychain::kKeyBytes> key {};
    if (size == 0)
        return 0;
    const bool plainList = data[0] & 1;
    std::vector<uint8_t> bytes = plainList ? seal(data + 1, size - 1, key) : std::vector<uint8_t>(data + 1, data + size);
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
