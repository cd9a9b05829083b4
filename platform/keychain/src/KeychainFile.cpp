// Sealing and opening the keychain file with AES-256-GCM.

#include "keychain/detail/KeychainFile.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace keychain::detail {

namespace {

// Turns a list of keychain items into one sealed byte buffer and back. Encoding serialises the
// items to a property list, writes a header with a new nonce, encrypts the list and appends the
// tag; decoding checks size and magic, authenticates and decrypts, and only then parses. The two
// functions share no state beyond the layout constants, so a change to the layout or to the
// associated data in one must be matched in the other. Buffers that held secrets are wiped with
// OPENSSL_cleanse, which the compiler does not optimise away.
constexpr char kMagic[8] = { 'L', 'U', 'M', 'K', 'C', 'H', 'N', '1' };
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 8 + 12 = 20 bytes: both the length of the associated data and the offset of the ciphertext.
constexpr size_t kHeaderBytes = sizeof kMagic + kNonceBytes;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Plaintext bytes, wiped when they go.
struct SecretBytes {
    std::vector<uint8_t> bytes;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

} // namespace

KeychainItem::~KeychainItem()
{
    // A moved-from vector is empty, so after a move only the item that now owns the bytes has
    // something to wipe.
    OPENSSL_cleanse(data.data(), data.size());
}

OSStatus decodeKeychainFile(const std::vector<uint8_t>& bytes, const std::array<uint8_t, Keychain::kKeyBytes>& key,
    std::vector<KeychainItem>& items)
{
    items.clear();
    // The size test comes first: it keeps memcmp in bounds and the subtraction below from
    // wrapping. The smallest accepted size is 20 + 16 = 36 bytes, which means an empty ciphertext.
    if (bytes.size() < kHeaderBytes + kTagBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return errSecDecode;
    // A 100-byte file gives 100 - 20 - 16 = 64 bytes of ciphertext.
    const size_t cipherLength = bytes.size() - kHeaderBytes - kTagBytes;
    CipherContext context(EVP_CIPHER_CTX_new());
    SecretBytes plain;
    // The extra 16 bytes also keep the buffer non-empty when cipherLength is 0; a null output
    // pointer would make EVP_DecryptUpdate take its input as associated data.
    plain.bytes.resize(cipherLength + 16);
    int length = 0;
    int final = 0;
    std::array<uint8_t, kTagBytes> tag {};
    std::memcpy(tag.data(), bytes.data() + bytes.size() - kTagBytes, kTagBytes);
    // The order matters: cipher, nonce length, key and nonce, header as associated data,
    // ciphertext, expected tag. The final call verifies the tag, so the decrypted bytes must not
    // be used before it succeeds.
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes.data() + sizeof kMagic) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes.data(), int(kHeaderBytes)) == 1
        && EVP_DecryptUpdate(context.get(), plain.bytes.data(), &length, bytes.data() + kHeaderBytes, int(cipherLength)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), plain.bytes.data() + length, &final) == 1;
    if (!ok)
        return errSecDecode;
    // The second update overwrote the header's length, so this sum counts plaintext only.
    plain.bytes.resize(size_t(length + final));
    fnd::Value list = fnd::plist::read(plain.bytes.data(), plain.bytes.size());
    auto array = list.as<fnd::Array>();
    if (!array)
        return errSecDecode;
    // A malformed entry ends the loop with earlier entries already in items, so callers must check
    // the status first.
    for (const auto& entry : *array) {
        auto dictionary = entry.as<fnd::Dictionary>();
        if (!dictionary)
            return errSecDecode;
        fnd::Value service = dictionary->objectForKey(fnd::Value("svce"));
        fnd::Value account = dictionary->objectForKey(fnd::Value("acct"));
        auto data = dictionary->objectForKey(fnd::Value("v_Data")).as<fnd::Data>();
        if (!service.isString() || !account.isString() || !data)
            return errSecDecode;
        KeychainItem item;
        item.service = std::string(service.stringValue().utf8());
        item.account = std::string(account.stringValue().utf8());
        item.data.assign(data->bytes(), data->bytes() + data->length());
        items.push_back(std::move(item));
    }
    return errSecSuccess;
}

OSStatus encodeKeychainFile(const std::vector<KeychainItem>& items, const std::array<uint8_t, Keychain::kKeyBytes>& key,
    std::vector<uint8_t>& out)
{
    auto list = fnd::Array::createMutable();
    // Keeps each Data reachable for wiping after serialisation.
    std::vector<fnd::Ref<fnd::Data>> secrets;
    for (const auto& item : items) {
        auto data = fnd::Data::createMutable(item.data.data(), item.data.size());
        secrets.push_back(data);
        list->addObject(fnd::Value(fnd::Dictionary::create({ { fnd::Value("svce"), fnd::Value(fnd::String(item.service)) },
            { fnd::Value("acct"), fnd::Value(fnd::String(item.account)) }, { fnd::Value("v_Data"), fnd::Value(data) } })));
    }
    fnd::Ref<fnd::Data> plain = fnd::plist::write(fnd::Value(list), fnd::plist::Format::Binary);
    // Runs before the null check, so a failed write wipes these copies too.
    for (auto& secret : secrets)
        OPENSSL_cleanse(secret->mutableBytes(), secret->length());
    if (!plain)
        return errSecDecode;
    out.assign(kHeaderBytes + plain->length() + kTagBytes, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    // Repeating a nonce under the same key breaks GCM, so each encoding draws a new one.
    if (RAND_bytes(out.data() + sizeof kMagic, int(kNonceBytes)) != 1)
        return errSecIO;
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final = 0;
    // Magic and nonce must already be in out, since they are authenticated from there. The tag
    // exists only after the final call; with a 64-byte list it lands at offset 84 of 100.
    bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), out.data() + sizeof kMagic) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, out.data(), int(kHeaderBytes)) == 1
        && EVP_EncryptUpdate(context.get(), out.data() + kHeaderBytes, &length, plain->bytes(), int(plain->length())) == 1
        && EVP_EncryptFinal_ex(context.get(), out.data() + kHeaderBytes + length, &final) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes), out.data() + out.size() - kTagBytes) == 1;
    // The serialised list held the secrets in the clear.
    OPENSSL_cleanse(const_cast<uint8_t*>(plain->bytes()), plain->length());
    return ok ? errSecSuccess : errSecIO;
}

} // namespace keychain::detail
