// File keys: files read at a subsample factor, EXIF thumbnails and embedded JPEG previews.

#include "ostrite/core/keys/DGFileKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

// Identifies images read from a file: the file itself at a subsample factor, its EXIF thumbnail or
// its embedded JPEG preview. All three kinds are set up through the same initialiser, which stores
// a copy of the file object next to the inherited image key fields. The thumbnail and preview keys
// reuse the file key's hash and description and add their own constant and label.
FND_DEFINE_CLASS(DGFileKey)
FND_DEFINE_CLASS(DGEXIFKey)
FND_DEFINE_CLASS(DGEmbeddedJPEGKey)

namespace {

// Used as both extent and resolution of an EXIF key, whatever the size of the thumbnail in the
// file.
constexpr DGSize_st kDGEXIFThumbnailSize { 160, 120 };

fnd::Ref<XTFile> fileKeyCopyOfFile(const XTFile* file)
{
    return file ? fnd::dynamicRefCast<XTFile>(file->copy()) : nullptr;
}

} // namespace

// DGFileKey

fnd::Ref<DGFileKey> DGFileKey::createWithFile(const XTFile* file, const DGSize_st& size, int format,
    uint32_t subSample, int64_t rotation, const DGColorSpace* colorSpace)
{
    auto key = fnd::Ref<DGFileKey>::adopt(new DGFileKey());
    if (!key->initWithFile(file, size, format, subSample, rotation, colorSpace))
        return nullptr;
    return key;
}

fnd::Ref<DGFileKey> DGFileKey::createWithFile(
    const XTFile* file, int format, int64_t rotation, const DGColorSpace* colorSpace)
{
    // The zero size leaves extent and resolution empty, and a subsample of 1 is recorded.
    return createWithFile(file, DGZeroSize, format, 1, rotation, colorSpace);
}

bool DGFileKey::initWithFile(const XTFile* file, const DGSize_st& size, int format,
    uint32_t subSample, int64_t rotation, const DGColorSpace* colorSpace)
{
    if (!file)
        return false;
    if (!initWithExtent(DGRect_st { DGZeroPoint, size }, size, rotation, format, colorSpace, 0))
        return false;
    file_ = fileKeyCopyOfFile(file);
    subSample_ = subSample;
    // A file object that cannot be copied fails the initialisation, so the create functions return
    // null instead of a key without a file.
    return static_cast<bool>(file_);
}

bool DGFileKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    const auto* fileSource = dynamic_cast<const DGFileKey*>(&source);
    if (!fileSource)
        return false;
    if (!DGImageKey::initWithImageKey(
            source, newExtent, newResolution, newRotation, newFormat, newTileIndex, newColorSpace))
        return false;
    // The file object is copied again for the new key. File and subsample factor come from the
    // source, as no argument can replace them.
    file_ = fileKeyCopyOfFile(fileSource->file_.get());
    subSample_ = fileSource->subSample_;
    return true;
}

fnd::Ref<DGImageKey> DGFileKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGFileKey());
}

fnd::String DGFileKey::path() const { return file_ ? file_->path() : fnd::String(); }

bool DGFileKey::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    const auto* key = dynamic_cast<const DGFileKey*>(&other);
    return key && isEqualToKey(*key);
}

bool DGFileKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGFileKey*>(&other);
    // The cast alone would also accept a thumbnail or preview key. Comparing class objects keeps
    // those from equalling a plain file key with the same path and fields.
    if (!key || &key->objectClass() != &objectClass())
        return false;
    if (subSample_ != key->subSample_ || !(path() == key->path()))
        return false;
    return isEqualToImageKeyFields(*key);
}

uint32_t DGFileKey::fileKeyHash() const
{
    const uint32_t fileHash = file_ ? static_cast<uint32_t>(file_->hash()) : 0;
    // The subsample factor is added into the top byte: a factor of 2 adds 0x02000000. Only its low
    // eight bits survive the 32-bit shift, so factors 1 and 257 add the same amount and equality
    // has to tell them apart.
    return (baseHash() ^ fileHash) + (subSample_ << 24);
}

size_t DGFileKey::hash() const { return fileKeyHash(); }

bool DGFileKey::isSimilarToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGFileKey*>(&other);
    // Similarity looks at the path alone, ignoring class, size, format and subsample factor, so a
    // thumbnail key is similar to the full file key of the same file.
    return key && path() == key->path();
}

fnd::String DGFileKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    // The subsample line is indented one tab beyond the prefix and the base fields two. The cast
    // to 64 bits matches the width that %qu reads.
    return fnd::format("%@<DGFileKey: %p path: %@\n%@subSample: %qu\n%@>", prefix,
        static_cast<const void*>(this), path(), fnd::format("%@\t", prefix),
        static_cast<uint64_t>(subSample_),
        baseDescriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}

// DGEXIFKey

fnd::Ref<DGEXIFKey> DGEXIFKey::createWithFile(const XTFile* file)
{
    auto key = fnd::Ref<DGEXIFKey>::adopt(new DGEXIFKey());
    if (!key->initWithFile(file, kDGEXIFThumbnailSize, kDGFormatARGB8, 1, 0, nullptr))
        return nullptr;
    return key;
}

fnd::Ref<DGImageKey> DGEXIFKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGEXIFKey());
}

// The constant moves the hash away from that of a plain file key with the same fields, which is
// unequal by class.
size_t DGEXIFKey::hash() const { return fileKeyHash() ^ kDGEXIFKeyHashConstant; }

fnd::String DGEXIFKey::description() const
{
    // The qualified call picks the file key's text directly, so the output nests a DGFileKey
    // description inside this label.
    return fnd::format(
        "<DGEXIFKey: %p %@>", static_cast<const void*>(this), DGFileKey::descriptionWithPrefix(""));
}

// DGEmbeddedJPEGKey

fnd::Ref<DGEmbeddedJPEGKey> DGEmbeddedJPEGKey::createWithFile(const XTFile* file)
{
    auto key = fnd::Ref<DGEmbeddedJPEGKey>::adopt(new DGEmbeddedJPEGKey());
    // No preview size is recorded here; extent and resolution stay zero.
    if (!key->initWithFile(file, DGZeroSize, kDGFormatARGB8, 1, 0, nullptr))
        return nullptr;
    return key;
}

fnd::Ref<DGImageKey> DGEmbeddedJPEGKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGEmbeddedJPEGKey());
}

size_t DGEmbeddedJPEGKey::hash() const { return fileKeyHash() ^ kDGEmbeddedJPEGKeyHashConstant; }

fnd::String DGEmbeddedJPEGKey::description() const
{
    return fnd::format("<DGEmbeddedJPEGKey: %p %@>", static_cast<const void*>(this),
        DGFileKey::descriptionWithPrefix(""));
}
