#pragma once
// File keys: DGFileKey names an image file read at one subsample factor;
// DGEXIFKey the EXIF thumbnail of a file and DGEmbeddedJPEGKey the JPEG
// preview embedded in a RAW file. The three are equal only within one class;
// any two file keys of one path are similar, whatever their class, so that
// removing a file's pages removes all three kinds.
// Ownership: a file key owns a copy of its file. Rules of DGImageKey.hpp.
// Threads: immutable; share freely.

#include "corwick/files/XTFile.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"

class DGFileKey : public DGImageKey {
    FND_CLASS(DGFileKey, DGImageKey)
    /// initWithFile:size:format:subSample:rotation:colorSpace: extent (0, 0,
    /// size), resolution = size, the file copied. Nil without a file.
    static fnd::Ref<DGFileKey> createWithFile(const XTFile* file, const DGSize_st& size, int format,
        uint32_t subSample, int64_t rotation, const DGColorSpace* colorSpace);
    /// initWithFile:format:rotation:colorSpace: size zero, subsample 1.
    static fnd::Ref<DGFileKey> createWithFile(
        const XTFile* file, int format, int64_t rotation, const DGColorSpace* colorSpace);

    /// Borrowed; lives as long as the key.
    XTFile* file() const noexcept { return file_.get(); }
    /// The ImageIO subsample factor (1 = full size).
    uint32_t subSample() const noexcept { return subSample_; }
    /// The file's path.
    fnd::String path() const;

    bool isEqual(const fnd::Object& other) const override;
    bool isEqualToKey(const XTCacheKey& other) const override;
    size_t hash() const override;
    /// Any file key (of the three classes) with the same path.
    bool isSimilarToKey(const XTCacheKey& other) const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGFileKey() = default;
    ~DGFileKey() override = default;
    bool initWithFile(const XTFile* file, const DGSize_st& size, int format, uint32_t subSample,
        int64_t rotation, const DGColorSpace* colorSpace);
    bool initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
        const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
        const DGColorSpace* newColorSpace) override;
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;
    /// The file-key hash before a subclass's constant.
    uint32_t fileKeyHash() const;

private:
    fnd::Ref<XTFile> file_;
    uint32_t subSample_ = 1;
};

/// The EXIF thumbnail of a file: 160 x 120, ARGB8, subsample 1, rotation 0.
class DGEXIFKey final : public DGFileKey {
    FND_CLASS(DGEXIFKey, DGFileKey)
    /// initWithFile: nil without a file.
    static fnd::Ref<DGEXIFKey> createWithFile(const XTFile* file);
    /// The file-key hash XOR 0xBA4E6C30.
    size_t hash() const override;
    /// "<DGEXIFKey: %p %@>" around the file key's description.
    fnd::String description() const override;

protected:
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;

private:
    DGEXIFKey() = default;
    ~DGEXIFKey() override = default;
};

/// The JPEG preview embedded in a RAW file: size zero, ARGB8, subsample 1, rotation 0.
class DGEmbeddedJPEGKey final : public DGFileKey {
    FND_CLASS(DGEmbeddedJPEGKey, DGFileKey)
    /// initWithFile: nil without a file.
    static fnd::Ref<DGEmbeddedJPEGKey> createWithFile(const XTFile* file);
    /// The file-key hash XOR 0x48FC873C.
    size_t hash() const override;
    /// "<DGEmbeddedJPEGKey: %p %@>" around the file key's description.
    fnd::String description() const override;

protected:
    fnd::Ref<DGImageKey> allocateKeyOfSameClass() const override;

private:
    DGEmbeddedJPEGKey() = default;
    ~DGEmbeddedJPEGKey() override = default;
};

inline constexpr uint32_t kDGEXIFKeyHashConstant = 0xBA4E6C30u;
inline constexpr uint32_t kDGEmbeddedJPEGKeyHashConstant = 0x48FC873Cu;
