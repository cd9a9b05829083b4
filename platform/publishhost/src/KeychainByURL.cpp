// URL texts onto generic passwords.
#include "publishhost/KeychainByURL.hpp"

#include <openssl/crypto.h>

#include <vector>

namespace phost {

// Stores, finds and deletes passwords under a service and account pair cut from a URL text. Load,
// save and remove all pass the text through split first, so a record is found again only by a text
// that splits into the same pair. The object keeps no state besides the keychain, and each
// operation checks it for null before use.
KeychainByURL::KeychainByURL(fnd::Ref<keychain::Keychain> keychain)
    : keychain_(keychain ? std::move(keychain) : keychain::Keychain::defaultKeychain())
{
}

std::pair<fnd::String, fnd::String> KeychainByURL::split(const fnd::String& url)
{
    std::string_view text = url.utf8();
    size_t scheme = text.find("://");
    size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t authorityEnd = text.find('/', authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = text.size();
    std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    // The last "@" of the authority divides, so "a@b@h" has the account "a@b"; an "@" in the path
    // is not looked at.
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return { url, fnd::String() };
    std::string service(text.substr(0, authorityStart));
    service += authority.substr(at + 1);
    service += text.substr(authorityEnd);
    return { fnd::String(std::move(service)), fnd::String(authority.substr(0, at)) };
}

std::optional<fnd::String> KeychainByURL::load(const fnd::String& url) const
{
    if (!keychain_)
        return std::nullopt;
    auto [service, account] = split(url);
    std::vector<uint8_t> data;
    if (keychain_->findGenericPassword(service, account, &data) != keychain::errSecSuccess)
        return std::nullopt;
    fnd::String text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // The raw bytes are wiped once the text has been built from them; the returned string is the
    // caller's to look after.
    OPENSSL_cleanse(data.data(), data.size());
    return text;
}

bool KeychainByURL::save(const fnd::String& url, const fnd::String& password) const
{
    if (!keychain_)
        return false;
    auto [service, account] = split(url);
    // The old record goes first. Its result is ignored because there may be none; the add alone
    // decides what save answers.
    keychain_->deleteGenericPassword(service, account);
    std::string_view bytes = password.utf8();
    return keychain_->addGenericPassword(service, account,
               std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        == keychain::errSecSuccess;
}

void KeychainByURL::remove(const fnd::String& url) const
{
    if (!keychain_)
        return;
    auto [service, account] = split(url);
    keychain_->deleteGenericPassword(service, account);
}

} // namespace phost
