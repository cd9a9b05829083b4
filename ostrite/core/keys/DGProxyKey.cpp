// Proxy keys: reduced proxies of a master image, with or without geometry.

#include "ostrite/core/keys/DGProxyKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGProxyKey)

fnd::Ref<DGProxyKey> DGProxyKey::createWithMasterKey(const DGImageKey* masterKey,
    const DGSize_st& proxySize, const DGKeyDescription* geometryDescription, int format)
{
    if (!masterKey)
        return nullptr;
    auto key = fnd::Ref<DGProxyKey>::adopt(new DGProxyKey());
    if (!key->initWithExtent(DGRect_st { DGZeroPoint, proxySize }, proxySize, masterKey->rotation(),
            format, masterKey->colorSpace(), 0))
        return nullptr;
    key->masterKey_ = fnd::dynamicRefCast<DGImageKey>(masterKey->copyKey());
    if (!key->masterKey_)
        return nullptr;
    if (geometryDescription) {
        if (!key->setDescriptionCopy(geometryDescription))
            return nullptr;
        key->geometryDescriptionString_ = geometryDescription->concatenatedOperationDataAsString();
    }
    return key;
}

fnd::Ref<DGProxyKey> DGProxyKey::createWithMasterKey(
    const DGImageKey* masterKey, const DGSize_st& proxySize, int format)
{
    return createWithMasterKey(masterKey, proxySize, nullptr, format);
}

bool DGProxyKey::setDescriptionCopy(const DGKeyDescription* description)
{
    geometryDescriptionObject_ = description->copy();
    geometryDescription_ = dynamic_cast<const DGKeyDescription*>(geometryDescriptionObject_.get());
    if (!geometryDescription_)
        geometryDescriptionObject_ = nullptr;
    return geometryDescription_ != nullptr;
}

bool DGProxyKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    const auto* proxySource = dynamic_cast<const DGProxyKey*>(&source);
    if (!proxySource)
        return false;
    if (!DGImageKey::initWithImageKey(
            source, newExtent, newResolution, newRotation, newFormat, newTileIndex, newColorSpace))
        return false;
    masterKey_ = proxySource->masterKey_
        ? fnd::dynamicRefCast<DGImageKey>(proxySource->masterKey_->copyKey())
        : nullptr;
    if (proxySource->geometryDescription_ && !setDescriptionCopy(proxySource->geometryDescription_))
        return false;
    geometryDescriptionString_ = proxySource->geometryDescriptionString_;
    return true;
}

fnd::Ref<DGImageKey> DGProxyKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGProxyKey());
}

bool DGProxyKey::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    const auto* key = dynamic_cast<const DGProxyKey*>(&other);
    return key && isEqualToKey(*key);
}

bool DGProxyKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGProxyKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    if (!masterKey_ || !key->masterKey_) {
        if (masterKey_ != key->masterKey_)
            return false;
    } else if (!masterKey_->isEqualToKey(*key->masterKey_)) {
        return false;
    }
    if (!(size() == key->size()))
        return false;
    if (includesGeometry() || key->includesGeometry())
        return includesGeometry() && key->includesGeometry()
            && geometryDescriptionString_ == key->geometryDescriptionString_;
    return true;
}

size_t DGProxyKey::hash() const
{
    uint32_t hash = masterKey_ ? static_cast<uint32_t>(masterKey_->hash()) : 0;
    if (includesGeometry())
        hash ^= stringHash(geometryDescriptionString_);
    return hash;
}

bool DGProxyKey::isSimilarToKey(const XTCacheKey& other) const
{
    return masterKey_ ? masterKey_->isSimilarToKey(other) : false;
}

fnd::String DGProxyKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String masterText = masterKey_
        ? masterKey_->descriptionWithPrefix(fnd::format("%@\t", prefix))
        : fnd::String("(null)");
    return fnd::format("%@<DGProxyKey:%p MasterKey:\n%@\n%@>", prefix,
        static_cast<const void*>(this), masterText,
        baseDescriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
