#pragma once
// DGWrappingImageKey: the base of the image keys that name an image standing
// for another key's (an empty buffer for a base key, a JPEG payload's
// decoded pixels, a master's proxy). It keeps the wrapped key and answers
// what the three share: similarity is the wrapped key's, a hash part, the
// comparison of two wrapped keys, and the description nesting the wrapped
// key's. Equality, hash and derivation stay each subclass's own.
// Ownership: owns the wrapped key. Rules of DGImageKey.hpp.
// Threads: immutable once made; share freely.

#include "ostrite/core/keys/DGImageKey.hpp"

#include <string_view>

class DGWrappingImageKey : public DGImageKey {
    FND_CLASS(DGWrappingImageKey, DGImageKey)
public:
    /// What the wrapped key answers; NO without one.
    bool isSimilarToKey(const XTCacheKey& other) const override;

protected:
    DGWrappingImageKey() = default;
    ~DGWrappingImageKey() override = default;

    /// Borrowed; lives as long as the key.
    DGImageKey* wrappedKey() const noexcept { return wrappedKey_.get(); }
    void setWrappedKey(fnd::Ref<DGImageKey> key) noexcept { wrappedKey_ = std::move(key); }
    /// Both wrapped keys absent, or both present and equal.
    bool wrappedKeysEqual(const DGWrappingImageKey& other) const;
    /// The wrapped key's hash in 32 bits; 0 without one.
    uint32_t wrappedHash() const;
    /// "<prefix><`opening`%p `label`:\n<wrapped key, one tab deeper>\n<base fields, two tabs deeper>>".
    fnd::String wrappingDescription(const fnd::String& prefix, std::string_view opening, std::string_view label) const;

private:
    fnd::Ref<DGImageKey> wrappedKey_;
};
