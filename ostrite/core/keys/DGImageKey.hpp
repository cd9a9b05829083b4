#pragma once
// Image keys: the names under which the engine's caches file their pages.
// A key names one image, or one region of one image at one scale: its extent
// (pixels of `resolution`, origin at the image's first pixel), the pixel size
// of the whole image at this scale, the rotation in degrees, the tile index
// (-1 for a key that is not a tile), the pixel format, the colour space and a
// scale-quality code. A copy-on-write key also names the key it was made
// from (its parent) and a tag that tells it from other copies.
// DGTileKey is the protocol of keys that can name the tiles of their image;
// DGImageKey is the base class and adopts it. Subclasses add what identifies
// their kind of source (DGFileKey.hpp, DGProxyKey.hpp, DGJPEGDecodeKey.hpp,
// DGEmptyImageKey.hpp).
// New keys are derived from old ones, never edited: every derivation makes a
// key of the receiver's class, so a subclass's own fields follow.
// Equality, hash and similarity follow fixed rules that the caches rely on
// for hits, sharing and removal; hashes use wrapping 32-bit arithmetic.
// Ownership: a key owns a copy of its colour space and a reference to its
// parent. copy() and copyKey() answer the key itself, retained. Factories
// hand the caller a new key (a Ref); nil (a null Ref) on failure. Colour
// space and key pointer parameters are borrowed for the call.
// Threads: immutable once made; share freely. newCOWKey draws a tag from the
// copy-on-write factory's atomic counter.

#include "corwick/cache/XTCacheKey.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstddef>
#include <cstdint>

class DGImageKey;

/// Protocol of keys that can name the tiles of their image.
class DGTileKey : public XTCacheCOWKey {
    FND_CLASS(DGTileKey, XTCacheCOWKey)
    /// A new key for the tile `area` (pixels of the receiver's resolution) with
    /// tile index `index`; resolution, rotation, format and colour space of the receiver.
    virtual fnd::Ref<DGImageKey> newKeyForTileArea(const DGRect_st& area, int64_t index) const = 0;

protected:
    DGTileKey() = default;
    ~DGTileKey() override = default;
};

class DGImageKey : public DGTileKey {
    FND_CLASS(DGImageKey, DGTileKey)

    // Creation.
    /// initWithExtent:resolution:rotation:format:colorSpace:scaleQuality: (and
    /// the form without scale quality): every field from the arguments, the
    /// colour space copied (may be null), tile index -1, no parent.
    static fnd::Ref<DGImageKey> createWithExtent(const DGRect_st& extent,
        const DGSize_st& resolution, int64_t rotation, int format, const DGColorSpace* colorSpace,
        int32_t scaleQuality = 0);
    /// initWithExtent:rotation:format:colorSpace:[scaleQuality:]: the extent's size as resolution.
    static fnd::Ref<DGImageKey> createWithExtent(const DGRect_st& extent, int64_t rotation,
        int format, const DGColorSpace* colorSpace, int32_t scaleQuality = 0);

    // Derivations: new keys of the receiver's class; the scale quality comes
    // from the receiver, the tag is 0 and there is no parent. Nil when a
    // subclass cannot carry its fields.
    /// newKeyWithRect:resolution:rotation:format:tileIndex:colorSpace: (null colour space: none).
    fnd::Ref<DGImageKey> newKeyWithRect(const DGRect_st& rect, const DGSize_st& resolution,
        int64_t rotation, int format, int64_t tileIndex, const DGColorSpace* colorSpace) const;
    /// newKeyWithRect:resolution:rotation:format:tileIndex: the receiver's colour space.
    fnd::Ref<DGImageKey> newKeyWithRect(const DGRect_st& rect, const DGSize_st& resolution,
        int64_t rotation, int format, int64_t tileIndex) const;
    /// newKeyWithSize:resolution:rotation:format:colorSpace: extent (0, 0, size), the receiver's
    /// tile index.
    fnd::Ref<DGImageKey> newKeyWithSize(const DGSize_st& size, const DGSize_st& resolution,
        int64_t rotation, int format, const DGColorSpace* colorSpace) const;
    /// newKeyWithSize:resolution:rotation:format: the receiver's tile index and colour space.
    fnd::Ref<DGImageKey> newKeyWithSize(
        const DGSize_st& size, const DGSize_st& resolution, int64_t rotation, int format) const;
    /// A derivation as above, except that a copy-on-write key's tiles keep its
    /// tag and parent (the tiles of two versions of an image stay apart).
    fnd::Ref<DGImageKey> newKeyForTileArea(const DGRect_st& area, int64_t index) const override;
    /// The same fields as the receiver, a fresh tag and the receiver as parent.
    fnd::Ref<XTCacheKey> newCOWKey() const override;

    // Accessors.
    const DGRect_st& extent() const noexcept { return extent_; }
    const DGSize_st& resolution() const noexcept { return resolution_; }
    /// The extent's size.
    const DGSize_st& size() const noexcept { return extent_.size; }
    int64_t rotation() const noexcept { return rotation_; }
    int64_t tileIndex() const noexcept { return tileIndex_; }
    int format() const noexcept { return format_; }
    /// Borrowed; lives as long as the key. Null when the key has none.
    DGColorSpace* colorSpace() const noexcept { return colorSpace_.get(); }
    int32_t scaleQuality() const noexcept { return scaleQuality_; }
    /// 0 for an ordinary key.
    uint32_t cowTag() const override { return static_cast<uint32_t>(cowTag_); }
    fnd::Ref<XTCacheKey> parentKey() const override;
    /// The parent as an image key (borrowed); null for an ordinary key.
    const DGImageKey* parentImageKey() const noexcept { return parent_.get(); }

    // Comparison.
    bool isEqual(const fnd::Object& other) const override;
    bool isEqualToKey(const XTCacheKey& other) const override;
    size_t hash() const override;
    bool isSimilarToKey(const XTCacheKey& other) const override;
    /// The key itself, retained.
    fnd::Ref<XTCacheKey> copyKey() const override;
    fnd::Ref<fnd::Object> copy() const override;

    fnd::String description() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGImageKey() = default;
    ~DGImageKey() override = default;

    /// The designated initialiser.
    bool initWithExtent(const DGRect_st& extent, const DGSize_st& resolution, int64_t rotation,
        int format, const DGColorSpace* colorSpace, int32_t scaleQuality);
    /// The derivation initialiser (initWithImageKey:newExtent:...): fields from
    /// the arguments, the scale quality from `source`; without an extent or a
    /// resolution every field stays 0. Subclasses carry their own fields from
    /// `source` and answer false when it is not of their kind.
    virtual bool initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
        const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
        const DGColorSpace* newColorSpace);
    /// A new, uninitialised key of the receiver's class (each subclass overrides).
    virtual fnd::Ref<DGImageKey> allocateKeyOfSameClass() const;
    /// The derivation initialiser on a new key of the receiver's class.
    fnd::Ref<DGImageKey> deriveKey(const DGRect_st& rect, const DGSize_st& resolution,
        int64_t rotation, int format, int64_t tileIndex, const DGColorSpace* colorSpace) const;

    /// Steps 2-6 of the base comparison (the caller has checked the class).
    bool isEqualToImageKeyFields(const DGImageKey& other) const;
    /// The base hash (with the parent's hash when there is a parent).
    uint32_t baseHash() const;
    /// Hash of a text for the hashes of keys (stable, agrees with text equality).
    static uint32_t stringHash(const fnd::String& text);
    /// The base text form.
    fnd::String baseDescriptionWithPrefix(const fnd::String& prefix) const;

private:
    int32_t cowTag_ = 0;
    fnd::Ref<DGImageKey> parent_;
    DGRect_st extent_ {};
    DGSize_st resolution_ {};
    int64_t rotation_ = 0;
    int64_t tileIndex_ = -1;
    int format_ = 0;
    fnd::Ref<DGColorSpace> colorSpace_;
    int32_t scaleQuality_ = 0;
};
