// JPEG decode keys: the decoded pixels of a JPEG-compressed cache payload.

#include "ostrite/core/keys/DGJPEGDecodeKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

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
    key->jpegDataKey_ = fnd::dynamicRefCast<DGImageKey>(jpegDataKey->copyKey());
    return key->jpegDataKey_ ? key : nullptr;
}

bool DGJPEGDecodeKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    const auto* decodeSource = dynamic_cast<const DGJPEGDecodeKey*>(&source);
    if (!decodeSource || !decodeSource->jpegDataKey_)
        return false;
    if (!DGImageKey::initWithImageKey(
            source, newExtent, newResolution, newRotation, newFormat, newTileIndex, newColorSpace))
        return false;
    const DGSize_st resolution = newResolution ? *newResolution : DGZeroSize;
    const DGImageKey& dataKey = *decodeSource->jpegDataKey_;
    jpegDataKey_ = dataKey.newKeyWithRect(DGRect_st { DGZeroPoint, resolution }, resolution,
        newRotation, newFormat, dataKey.tileIndex(), newColorSpace);
    return static_cast<bool>(jpegDataKey_);
}

fnd::Ref<DGImageKey> DGJPEGDecodeKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGJPEGDecodeKey());
}

bool DGJPEGDecodeKey::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    const auto* key = dynamic_cast<const DGJPEGDecodeKey*>(&other);
    return key && isEqualToKey(*key);
}

bool DGJPEGDecodeKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGJPEGDecodeKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    if (!jpegDataKey_ || !key->jpegDataKey_ || !jpegDataKey_->isEqualToKey(*key->jpegDataKey_))
        return false;
    return isEqualToImageKeyFields(*key);
}

size_t DGJPEGDecodeKey::hash() const
{
    return baseHash() ^ (jpegDataKey_ ? static_cast<uint32_t>(jpegDataKey_->hash()) : 0);
}

bool DGJPEGDecodeKey::isSimilarToKey(const XTCacheKey& other) const
{
    return jpegDataKey_ ? jpegDataKey_->isSimilarToKey(other) : false;
}

fnd::String DGJPEGDecodeKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String dataText = jpegDataKey_
        ? jpegDataKey_->descriptionWithPrefix(fnd::format("%@\t", prefix))
        : fnd::String("(null)");
    return fnd::format("%@<DGJPEGDecodeKey:%p JPEGDataKey:\n%@\n%@>", prefix,
        static_cast<const void*>(this), dataText,
        baseDescriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
