// JPEG decode keys: the decoded pixels of a JPEG-compressed cache payload.

#include "ostrite/core/keys/DGJPEGDecodeKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

// Names decoded JPEG pixels by wrapping the key of the compressed data. Creation copies the data
// key's base fields and keeps that key; each derivation gives the new decode key the requested
// fields and derives a matching data key beside it. A decode key without a data key is refused at
// creation and derivation, and equality needs both the base fields and the data keys to match.
FND_DEFINE_CLASS(DGJPEGDecodeKey)

fnd::Ref<DGJPEGDecodeKey> DGJPEGDecodeKey::createWithJPEGDataKey(const DGImageKey* jpegDataKey)
{
    if (!jpegDataKey)
        return nullptr;
    auto key = fnd::Ref<DGJPEGDecodeKey>::adopt(new DGJPEGDecodeKey());
    // The base derivation: every base field comes from the data key.
    if (!key->DGImageKey::initWithImageKey(*jpegDataKey, &jpegDataKey->extent(),
            &jpegDataKey->resolution(), jpegDataKey->rotation(), jpegDataKey->format(),
            jpegDataKey->tileIndex(), jpegDataKey->colorSpace()))
        return nullptr;
    key->setWrappedKey(fnd::dynamicRefCast<DGImageKey>(jpegDataKey->copyKey()));
    return key->jpegDataKey() ? key : nullptr;
}

bool DGJPEGDecodeKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    const auto* decodeSource = dynamic_cast<const DGJPEGDecodeKey*>(&source);
    if (!decodeSource || !decodeSource->jpegDataKey())
        return false;
    if (!DGImageKey::initWithImageKey(
            source, newExtent, newResolution, newRotation, newFormat, newTileIndex, newColorSpace))
        return false;
    const DGSize_st resolution = newResolution ? *newResolution : DGZeroSize;
    const DGImageKey& dataKey = *decodeSource->jpegDataKey();
    // The data key covers the whole image even when the new key is a tile. For area (64, 0, 64,
    // 64) with index 5 at 160 x 120, the decode key takes that area and index, while the data key
    // gets (0, 0, 160, 120) and keeps its own index.
    setWrappedKey(dataKey.newKeyWithRect(DGRect_st { DGZeroPoint, resolution }, resolution,
        newRotation, newFormat, dataKey.tileIndex(), newColorSpace));
    // The data key's class may refuse the derivation; the null it returns makes this one fail too.
    return jpegDataKey() != nullptr;
}

fnd::Ref<DGImageKey> DGJPEGDecodeKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGJPEGDecodeKey());
}

bool DGJPEGDecodeKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGJPEGDecodeKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    return jpegDataKey() && key->jpegDataKey() && wrappedKeysEqual(*key) && isEqualToImageKeyFields(*key);
}

size_t DGJPEGDecodeKey::hash() const
{
    return baseHash() ^ wrappedHash();
}

fnd::String DGJPEGDecodeKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    return wrappingDescription(prefix, "DGJPEGDecodeKey:", "JPEGDataKey");
}
