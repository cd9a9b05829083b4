// Empty-buffer keys: a filled buffer standing for the image of a base key.

#include "ostrite/core/keys/DGEmptyImageKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

// Builds, copies, compares and hashes keys for a filled buffer that stands in for a base key's
// image. Geometry, format and colour space sit in the inherited image key fields, while the base
// key is held as the wrapped key, and equality and hash combine both parts.
FND_DEFINE_CLASS(DGEmptyImageKey)

fnd::Ref<DGEmptyImageKey> DGEmptyImageKey::createWithKey(
    const DGImageKey* key, int format, const DGSize_st& size)
{
    if (!key)
        return nullptr;
    auto emptyKey = fnd::Ref<DGEmptyImageKey>::adopt(new DGEmptyImageKey());
    if (!emptyKey->initWithExtent(
            DGRect_st { DGZeroPoint, size }, size, key->rotation(), format, key->colorSpace(), 0))
        return nullptr;
    // The new key holds its own copy of the caller's key. If the copy does not yield an image key,
    // the check below makes creation fail.
    emptyKey->setWrappedKey(fnd::dynamicRefCast<DGImageKey>(key->copyKey()));
    return emptyKey->baseKey() ? emptyKey : nullptr;
}

bool DGEmptyImageKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    const auto* emptySource = dynamic_cast<const DGEmptyImageKey*>(&source);
    if (!emptySource)
        return false;
    if (!DGImageKey::initWithImageKey(
            source, newExtent, newResolution, newRotation, newFormat, newTileIndex, newColorSpace))
        return false;
    // The base key is shared with the source rather than copied, which works because keys are
    // immutable.
    setWrappedKey(fnd::Ref<DGImageKey>::retain(emptySource->baseKey()));
    return true;
}

fnd::Ref<DGImageKey> DGEmptyImageKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGEmptyImageKey());
}

bool DGEmptyImageKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGEmptyImageKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    return isEqualToImageKeyFields(*key) && wrappedKeysEqual(*key);
}

size_t DGEmptyImageKey::hash() const
{
    static const uint32_t kEmptyBufferHash = stringHash(fnd::String("EmptyBuffer"));
    // Equality needs matching image fields and wrapped keys, and both feed the hash, so a change
    // to one method must be carried into the other.
    return baseHash() ^ wrappedHash() ^ kEmptyBufferHash;
}

bool DGEmptyImageKey::isSimilarToKey(const XTCacheKey& other) const
{
    if (!baseKey())
        return false;
    // Two empty keys are compared through their base keys, with the other key's base asked about
    // this one's.
    const auto* emptyOther = dynamic_cast<const DGEmptyImageKey*>(&other);
    if (emptyOther && emptyOther->baseKey())
        return emptyOther->baseKey()->isSimilarToKey(*baseKey());
    return DGWrappingImageKey::isSimilarToKey(other);
}

fnd::String DGEmptyImageKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    return wrappingDescription(prefix, "DGEmptyImageKey: ", "BaseKey");
}
