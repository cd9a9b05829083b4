#pragma once
// XTKey: an abstract string-like key; XTStringKey: the key over one string.
// Neither adopts XTCacheKey: they are plain named keys, not cache keys.
// XTStringKey compares and hashes by its string.
// Ownership: an XTStringKey owns its string (an immutable fnd::String).
// Threads: immutable; share freely.

#include "corwick/base/XTObject.hpp"
#include "fnd/String.hpp"

class XTKey : public XTObject {
    FND_CLASS(XTKey, XTObject)
    /// initWithString: a new XTStringKey for the string.
    static fnd::Ref<XTKey> createWithString(const fnd::String& string);

    /// "" for the abstract key.
    virtual fnd::String keyAsString() const;
    /// NO for the abstract key.
    virtual bool isEqualToKey(const XTKey& other) const;
    /// -1 for the abstract key.
    virtual int compareToKey(const XTKey& other) const;
    /// Identity for the abstract key.
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;

protected:
    XTKey() = default;
    ~XTKey() override = default;
};

class XTStringKey : public XTKey {
    FND_CLASS(XTStringKey, XTKey)
    static fnd::Ref<XTStringKey> createWithString(const fnd::String& string);

    fnd::String keyAsString() const override { return key_; }
    bool isEqualToString(const fnd::String& string) const;
    /// Against another XTStringKey the string order (-1, 0, 1); otherwise -1.
    int compareToKey(const XTKey& other) const override;
    /// Another XTStringKey with an equal string; otherwise NO.
    bool isEqualToKey(const XTKey& other) const override;
    /// An XTStringKey by string, another XTKey by isEqualToKey, anything else by identity.
    bool isEqual(const fnd::Object& other) const override;
    /// The string's hash, so that equal string keys hash equally.
    size_t hash() const override;
    /// The same key (it never changes).
    fnd::Ref<fnd::Object> copy() const override;

protected:
    explicit XTStringKey(const fnd::String& string)
        : key_(string)
    {
    }
    ~XTStringKey() override = default;

private:
    fnd::String key_;
};
