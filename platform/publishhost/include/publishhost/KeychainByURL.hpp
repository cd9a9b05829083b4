#pragma once
// Keychain records addressed by URL texts, as the host's manager offers them
// to plug-ins: "scheme://user@host/path" is the generic password whose
// service is the URL without the user part and whose account is the user;
// the password is the stored text. The texts are record names only.
// Ownership: holds the keychain (Ref). Threads: thread-safe (the keychain's lock).

#include "keychain/Keychain.hpp"

#include "fnd/String.hpp"

#include <optional>
#include <utility>

namespace phost {

class KeychainByURL {
public:
    /// The default keychain when none is given.
    explicit KeychainByURL(fnd::Ref<keychain::Keychain> keychain = nullptr);
    /// (service, account) of a URL text.
    static std::pair<fnd::String, fnd::String> split(const fnd::String& url);

    std::optional<fnd::String> load(const fnd::String& url) const;
    /// Replaces any record of the URL; false when the keychain refuses.
    bool save(const fnd::String& url, const fnd::String& password) const;
    void remove(const fnd::String& url) const;

    keychain::Keychain* keychain() const { return keychain_.get(); }

private:
    fnd::Ref<keychain::Keychain> keychain_;
};

} // namespace phost
