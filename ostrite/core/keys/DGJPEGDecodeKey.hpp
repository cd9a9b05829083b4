#pragma once
// DGJPEGDecodeKey: names the decoded pixels of a JPEG-compressed cache
// payload. Its base fields are those of the payload's key, which it keeps;
// a derivation derives the payload key alongside.
// Ownership: owns its data key. Rules of DGImageKey.hpp.
// Threads: immutable; share freely.

#include "ostrite/core/keys/DGWrappingImageKey.hpp"

class DGJPEGDecodeKey final : public DGWrappingImageKey {
    FND_CLASS(DGJPEGDecodeKey, DGWrappingImageKey)
    /// initWithJPEGDataKey: every base field from the data key; nil without one.
    static fnd::Ref<DGJPEGDecodeKey> createWithJPEGDataKey(const DGImageKey* jpegDataKey);

    /// Borrowed; lives as long as the key.
    DGImageKey* jpegDataKey() const noexcept { return wrappedKey(); }

    bool isEqualToKey(const XTCacheKey& other) const override;
    size_t hash() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    bool initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
        const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
        const DGColorSpace* newColorSpace) override;
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;

private:
    DGJPEGDecodeKey() = default;
    ~DGJPEGDecodeKey() override = default;

};
