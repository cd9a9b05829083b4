#pragma once
// DGEmptyImageKey: names an empty (filled) buffer of a given size and format
// that stands for the image of its base key.
// Ownership: owns its base key. Rules of DGImageKey.hpp.
// Threads: immutable; share freely.

#include "ostrite/core/keys/DGWrappingImageKey.hpp"

class DGEmptyImageKey final : public DGWrappingImageKey {
    FND_CLASS(DGEmptyImageKey, DGWrappingImageKey)
    /// initWithKey:format:size: extent (0, 0, size), resolution = size, the
    /// rotation and colour space of `key`, the given format; `key` becomes the
    /// base key. Nil without a key.
    static fnd::Ref<DGEmptyImageKey> createWithKey(
        const DGImageKey* key, int format, const DGSize_st& size);

    /// Borrowed; lives as long as the key.
    DGImageKey* baseKey() const noexcept { return wrappedKey(); }

    bool isEqualToKey(const XTCacheKey& other) const override;
    size_t hash() const override;
    /// Another empty key: its base key against this one's; else what the base key answers.
    bool isSimilarToKey(const XTCacheKey& other) const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    bool initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
        const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
        const DGColorSpace* newColorSpace) override;
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;

private:
    DGEmptyImageKey() = default;
    ~DGEmptyImageKey() override = default;

};
