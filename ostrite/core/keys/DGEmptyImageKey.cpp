// Empty-buffer keys: a filled buffer standing for the image of a base key.

#include "ostrite/core/keys/DGEmptyImageKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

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
    emptyKey->baseKey_ = fnd::dynamicRefCast<DGImageKey>(key->copyKey());
    return emptyKey->baseKey_ ? emptyKey : nullptr;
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
    baseKey_ = emptySource->baseKey_;
    return true;
}

fnd::Ref<DGImageKey> DGEmptyImageKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGEmptyImageKey());
}

bool DGEmptyImageKey::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    if (&other.objectClass() != &objectClass())
        return false;
    return isEqualToKey(static_cast<const DGEmptyImageKey&>(other));
}

bool DGEmptyImageKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGEmptyImageKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    if (!isEqualToImageKeyFields(*key))
        return false;
    if (!baseKey_ || !key->baseKey_)
        return baseKey_ == key->baseKey_;
    return baseKey_->isEqual(*key->baseKey_);
}

size_t DGEmptyImageKey::hash() const
{
    static const uint32_t kEmptyBufferHash = stringHash(fnd::String("EmptyBuffer"));
    const uint32_t baseKeyHash = baseKey_ ? static_cast<uint32_t>(baseKey_->hash()) : 0;
    return baseHash() ^ baseKeyHash ^ kEmptyBufferHash;
}

bool DGEmptyImageKey::isSimilarToKey(const XTCacheKey& other) const
{
    if (!baseKey_)
        return false;
    const auto* emptyOther = dynamic_cast<const DGEmptyImageKey*>(&other);
    if (emptyOther && emptyOther->baseKey_)
        return emptyOther->baseKey_->isSimilarToKey(*baseKey_);
    return baseKey_->isSimilarToKey(other);
}

fnd::String DGEmptyImageKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String baseText = baseKey_
        ? baseKey_->descriptionWithPrefix(fnd::format("%@\t", prefix))
        : fnd::String("(null)");
    return fnd::format("%@<DGEmptyImageKey: %p BaseKey:\n%@\n%@>", prefix,
        static_cast<const void*>(this), baseText,
        baseDescriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
