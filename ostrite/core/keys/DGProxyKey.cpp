// Proxy keys: reduced proxies of a master image, with or without geometry.

#include "ostrite/core/keys/DGProxyKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

// Names a reduced proxy by its master key, its size and, with geometry, the text of the
// description's operations. The text is read once at creation and carried unchanged through
// derivations, so comparison and hash work on the stored string and never call the description.
// The description copy is held twice, as an owning object and as a protocol pointer into it, and
// setDescriptionCopy keeps the two in step.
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
    key->setWrappedKey(fnd::dynamicRefCast<DGImageKey>(masterKey->copyKey()));
    if (!key->masterKey())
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
    // The reference keeps the object alive and the raw pointer only looks into it, so the two must
    // be set and cleared together. A null copy also casts to null and ends in false.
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
    setWrappedKey(proxySource->masterKey() ? fnd::dynamicRefCast<DGImageKey>(proxySource->masterKey()->copyKey())
                                           : nullptr);
    if (proxySource->geometryDescription_ && !setDescriptionCopy(proxySource->geometryDescription_))
        return false;
    // The text comes from the source key rather than from the fresh copy, so the derived key keeps
    // the identity fixed at creation.
    geometryDescriptionString_ = proxySource->geometryDescriptionString_;
    return true;
}

fnd::Ref<DGImageKey> DGProxyKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGProxyKey());
}

bool DGProxyKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGProxyKey*>(&other);
    if (!key || &key->objectClass() != &objectClass())
        return false;
    if (!wrappedKeysEqual(*key) || !(size() == key->size()))
        return false;
    // Whether geometry is present is compared before the text, so a proxy with geometry never
    // equals one without, even if its text is empty.
    if (includesGeometry() || key->includesGeometry())
        return includesGeometry() && key->includesGeometry()
            && geometryDescriptionString_ == key->geometryDescriptionString_;
    return true;
}

size_t DGProxyKey::hash() const
{
    // The size is left out, which is allowed: 320 x 240 and 640 x 480 proxies of one master hash
    // alike when neither has geometry, and isEqualToKey tells them apart.
    uint32_t hash = wrappedHash();
    if (includesGeometry())
        hash ^= stringHash(geometryDescriptionString_);
    return hash;
}

fnd::String DGProxyKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    return wrappingDescription(prefix, "DGProxyKey:", "MasterKey");
}
