/*
 * Gives the abstract key equality by identity, and the string key equality, order and hash drawn
 * from its one string. A key made through the base factory is a string key as well. The string
 * key's comparisons establish the other object's class by dynamic_cast before they read its
 * string.
 */
#include "corwick/cache/XTKey.hpp"

#include "fnd/ClassInfo.hpp"

#include <functional>

FND_DEFINE_CLASS(XTKey)
FND_DEFINE_CLASS(XTStringKey)

fnd::Ref<XTKey> XTKey::createWithString(const fnd::String& string)
{
    return XTStringKey::createWithString(string);
}

fnd::String XTKey::keyAsString() const { return fnd::String(""); }

bool XTKey::isEqualToKey(const XTKey&) const { return false; }

int XTKey::compareToKey(const XTKey&) const { return -1; }

bool XTKey::isEqual(const fnd::Object& other) const { return &other == this; }

size_t XTKey::hash() const { return std::hash<const void*>()(this); }

fnd::Ref<XTStringKey> XTStringKey::createWithString(const fnd::String& string)
{
    return fnd::Ref<XTStringKey>::adopt(new XTStringKey(string));
}

bool XTStringKey::isEqualToString(const fnd::String& string) const { return key_ == string; }

int XTStringKey::compareToKey(const XTKey& other) const
{
    const auto* key = dynamic_cast<const XTStringKey*>(&other);
    if (!key)
        return -1;
    switch (key_.compare(key->keyAsString())) {
    case fnd::ComparisonResult::Ascending:
        return -1;
    case fnd::ComparisonResult::Same:
        return 0;
    default:
        return 1;
    }
}

bool XTStringKey::isEqualToKey(const XTKey& other) const
{
    const auto* key = dynamic_cast<const XTStringKey*>(&other);
    return key && key_ == key->keyAsString();
}

bool XTStringKey::isEqual(const fnd::Object& other) const
{
    if (const auto* key = dynamic_cast<const XTStringKey*>(&other))
        return key_ == key->keyAsString();
    // Only keys that are not string keys get this far; the virtual call lets a subclass decide
    // about them, while XTStringKey's own version answers false.
    if (const auto* key = dynamic_cast<const XTKey*>(&other))
        return isEqualToKey(*key);
    return &other == this;
}

size_t XTStringKey::hash() const { return key_.hash(); }

fnd::Ref<fnd::Object> XTStringKey::copy() const
{
    // The const_cast is needed because the Ref holds a non-const object; retain adds the reference
    // that the returned Ref later drops.
    return fnd::Ref<fnd::Object>::retain(const_cast<XTStringKey*>(this));
}
