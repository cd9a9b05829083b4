// The base of the keys that wrap another image key.

#include "ostrite/core/keys/DGWrappingImageKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"


// Lets a key that stands for another key answer through the key it wraps. Similarity is delegated
// whole, while equality, hash and description are offered as parts that subclasses build on.
FND_DEFINE_CLASS(DGWrappingImageKey)

bool DGWrappingImageKey::isSimilarToKey(const XTCacheKey& other) const
{
    return wrappedKey_ ? wrappedKey_->isSimilarToKey(other) : false;
}

bool DGWrappingImageKey::wrappedKeysEqual(const DGWrappingImageKey& other) const
{
    // With either side absent, comparing the references gives true only when both are null, and
    // nothing null is dereferenced below.
    if (!wrappedKey_ || !other.wrappedKey_)
        return wrappedKey_ == other.wrappedKey_;
    return wrappedKey_->isEqualToKey(*other.wrappedKey_);
}

uint32_t DGWrappingImageKey::wrappedHash() const
{
    // Keeps the low 32 bits of a wider hash.
    return wrappedKey_ ? static_cast<uint32_t>(wrappedKey_->hash()) : 0;
}

fnd::String DGWrappingImageKey::wrappingDescription(
    const fnd::String& prefix, std::string_view opening, std::string_view label) const
{
    const fnd::String wrappedText = wrappedKey_
        ? wrappedKey_->descriptionWithPrefix(fnd::format("%@\t", prefix))
        : fnd::String("(null)");
    const fnd::String head = fnd::format("%@<%@%p %@:", prefix, fnd::String(opening),
        static_cast<const void*>(this), fnd::String(label));
    return fnd::format("%@\n%@\n%@>", head, wrappedText, baseDescriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
