#pragma once
// DGProxyKey: names a reduced proxy of a master image, with or without the
// geometry operations of an adjustment description. Its identity is the
// master key, the proxy size and, when it includes geometry, the
// description's operation text taken at creation; the base fields (format,
// rotation and the rest) take no part in equality or hash, because a proxy
// always carries its master's format.
// Ownership: owns its master key (a copy, that is the same immutable key), a
// copy of the description and the text. Rules of DGImageKey.hpp.
// Threads: immutable; share freely.

#include "ostrite/core/keys/DGWrappingImageKey.hpp"
#include "ostrite/core/keys/DGKeyDescription.hpp"

class DGProxyKey final : public DGWrappingImageKey {
    FND_CLASS(DGProxyKey, DGWrappingImageKey)
    /// initWithMasterKey:proxySize:geometryDescription:format: extent (0, 0,
    /// proxy size), resolution = proxy size, the master's rotation and colour
    /// space, the given format; the description (may be null; an fnd::Object)
    /// copied and its operation text kept. Nil without a master key.
    static fnd::Ref<DGProxyKey> createWithMasterKey(const DGImageKey* masterKey,
        const DGSize_st& proxySize, const DGKeyDescription* geometryDescription, int format);
    /// initWithMasterKey:proxySize:format: no description.
    static fnd::Ref<DGProxyKey> createWithMasterKey(
        const DGImageKey* masterKey, const DGSize_st& proxySize, int format);

    /// Borrowed; lives as long as the key.
    DGImageKey* masterKey() const noexcept { return wrappedKey(); }
    /// The key's copy of the description (borrowed); null without geometry.
    const DGKeyDescription* geometryDescription() const noexcept { return geometryDescription_; }
    /// The same copy as the object it is.
    const fnd::Ref<fnd::Object>& geometryDescriptionObject() const noexcept
    {
        return geometryDescriptionObject_;
    }
    /// The description's operation text at creation; empty without geometry.
    const fnd::String& geometryDescriptionString() const noexcept
    {
        return geometryDescriptionString_;
    }
    bool includesGeometry() const noexcept { return geometryDescription_ != nullptr; }

    /// Master keys, sizes, then (when either includes geometry) the texts.
    bool isEqualToKey(const XTCacheKey& other) const override;
    size_t hash() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    bool initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
        const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
        const DGColorSpace* newColorSpace) override;
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;

private:
    DGProxyKey() = default;
    ~DGProxyKey() override = default;
    /// Keeps a copy of the description; false when the copy does not adopt the protocol.
    bool setDescriptionCopy(const DGKeyDescription* description);

    fnd::Ref<fnd::Object> geometryDescriptionObject_;
    const DGKeyDescription* geometryDescription_ = nullptr; // the same object as above
    fnd::String geometryDescriptionString_;
};
