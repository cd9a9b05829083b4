// Image keys: creation, derivation, comparison, hash and text of the base class.

#include "ostrite/core/keys/DGImageKey.hpp"

#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

// Builds the keys under which images and tiles are cached, derives new keys from old ones, and
// compares, hashes and prints them. The derivations meet in deriveKey, which asks the virtual
// allocateKeyOfSameClass for a blank key and the virtual initWithImageKey to fill it, so both
// overrides of a subclass must agree on the class. Copy-on-write keys and their tiles get a tag
// and parent after that, before the key is handed out. Equality, hash, similarity and text then
// follow the parent chain. A field added to the comparison must keep equal keys hashing alike.
FND_DEFINE_CLASS(DGTileKey)
FND_DEFINE_CLASS(DGImageKey)

namespace {

fnd::Ref<DGColorSpace> imageKeyCopyOfColorSpace(const DGColorSpace* space)
{
    if (!space)
        return nullptr;
    // Colour spaces are immutable, but a space with its own intent copies itself.
    return fnd::dynamicRefCast<DGColorSpace>(space->copy());
}

bool imageKeySameColorSpaces(const DGColorSpace* a, const DGColorSpace* b)
{
    // With a null on either side the spaces match only if both are null, so a key without a colour
    // space never equals one that has a space.
    if (!a || !b)
        return a == b;
    return a->isEqualToColorSpace(b);
}

} // namespace

fnd::Ref<DGImageKey> DGImageKey::createWithExtent(const DGRect_st& extent,
    const DGSize_st& resolution, int64_t rotation, int format, const DGColorSpace* colorSpace,
    int32_t scaleQuality)
{
    auto key = fnd::Ref<DGImageKey>::adopt(new DGImageKey());
    if (!key->initWithExtent(extent, resolution, rotation, format, colorSpace, scaleQuality))
        return nullptr;
    return key;
}

fnd::Ref<DGImageKey> DGImageKey::createWithExtent(const DGRect_st& extent, int64_t rotation,
    int format, const DGColorSpace* colorSpace, int32_t scaleQuality)
{
    return createWithExtent(extent, extent.size, rotation, format, colorSpace, scaleQuality);
}

bool DGImageKey::initWithExtent(const DGRect_st& extent, const DGSize_st& resolution,
    int64_t rotation, int format, const DGColorSpace* colorSpace, int32_t scaleQuality)
{
    cowTag_ = 0;
    parent_ = nullptr;
    extent_ = extent;
    resolution_ = resolution;
    rotation_ = rotation;
    tileIndex_ = -1;
    format_ = format;
    colorSpace_ = imageKeyCopyOfColorSpace(colorSpace);
    scaleQuality_ = scaleQuality;
    return true;
}

// Fills a blank key for a derivation. Only the scale quality is read from the source; the tag and
// parent are reset, so a key derived from a copy-on-write key is an ordinary key unless the caller
// puts them back, as newKeyForTileArea does.
bool DGImageKey::initWithImageKey(const DGImageKey& source, const DGRect_st* newExtent,
    const DGSize_st* newResolution, int64_t newRotation, int newFormat, int64_t newTileIndex,
    const DGColorSpace* newColorSpace)
{
    cowTag_ = 0;
    parent_ = nullptr;
    if (!newExtent || !newResolution) {
        // Without both every field stays zero.
        extent_ = DGZeroRect;
        resolution_ = DGZeroSize;
        rotation_ = 0;
        // This gives 0, not the -1 that initWithExtent sets. deriveKey passes both addresses, so
        // its keys do not take this branch.
        tileIndex_ = 0;
        format_ = 0;
        colorSpace_ = nullptr;
        scaleQuality_ = 0;
        return true;
    }
    extent_ = *newExtent;
    resolution_ = *newResolution;
    rotation_ = newRotation;
    format_ = newFormat;
    tileIndex_ = newTileIndex;
    colorSpace_ = imageKeyCopyOfColorSpace(newColorSpace);
    scaleQuality_ = source.scaleQuality_;
    return true;
}

fnd::Ref<DGImageKey> DGImageKey::allocateKeyOfSameClass() const
{
    return fnd::Ref<DGImageKey>::adopt(new DGImageKey());
}

// Both calls on the new key are virtual: a subclass that overrides only one of them would lose its
// own fields or fail its cast. A false answer from the initialiser drops the half-filled key and
// becomes a null result.
fnd::Ref<DGImageKey> DGImageKey::deriveKey(const DGRect_st& rect, const DGSize_st& resolution,
    int64_t rotation, int format, int64_t tileIndex, const DGColorSpace* colorSpace) const
{
    fnd::Ref<DGImageKey> key = allocateKeyOfSameClass();
    if (!key
        || !key->initWithImageKey(
            *this, &rect, &resolution, rotation, format, tileIndex, colorSpace))
        return nullptr;
    return key;
}

fnd::Ref<DGImageKey> DGImageKey::newKeyWithRect(const DGRect_st& rect, const DGSize_st& resolution,
    int64_t rotation, int format, int64_t tileIndex, const DGColorSpace* colorSpace) const
{
    return deriveKey(rect, resolution, rotation, format, tileIndex, colorSpace);
}

fnd::Ref<DGImageKey> DGImageKey::newKeyWithRect(const DGRect_st& rect, const DGSize_st& resolution,
    int64_t rotation, int format, int64_t tileIndex) const
{
    return deriveKey(rect, resolution, rotation, format, tileIndex, colorSpace_.get());
}

// The region is moved to the origin but the receiver's tile index stays, so calling this on a tile
// key gives a key that still carries that tile's index.
fnd::Ref<DGImageKey> DGImageKey::newKeyWithSize(const DGSize_st& size, const DGSize_st& resolution,
    int64_t rotation, int format, const DGColorSpace* colorSpace) const
{
    return deriveKey(
        DGRect_st { DGZeroPoint, size }, resolution, rotation, format, tileIndex_, colorSpace);
}

fnd::Ref<DGImageKey> DGImageKey::newKeyWithSize(
    const DGSize_st& size, const DGSize_st& resolution, int64_t rotation, int format) const
{
    return deriveKey(DGRect_st { DGZeroPoint, size }, resolution, rotation, format, tileIndex_,
        colorSpace_.get());
}

fnd::Ref<DGImageKey> DGImageKey::newKeyForTileArea(const DGRect_st& area, int64_t index) const
{
    fnd::Ref<DGImageKey> key = deriveKey(area, resolution_, rotation_, format_, index, colorSpace_.get());
    // A tile of a copy-on-write key belongs to that version of the image:
    // it keeps the version's tag and parent, so that the tiles of two
    // versions (two renders of one master under different descriptions)
    // never answer for each other in a cache. The new key is not shared yet.
    if (key && parent_) {
        // The tile takes the version's own parent, not the version key itself. Tiles of one area
        // made from versions with tags 7 and 8 of parent P both point to P, and the tag check in
        // isEqualToImageKeyFields keeps them apart.
        key->cowTag_ = cowTag_;
        key->parent_ = parent_;
    }
    return key;
}

fnd::Ref<XTCacheKey> DGImageKey::newCOWKey() const
{
    fnd::Ref<DGImageKey> key
        = deriveKey(extent_, resolution_, rotation_, format_, tileIndex_, colorSpace_.get());
    if (!key)
        return nullptr;
    // The new key is not shared yet, so completing it here keeps keys immutable.
    key->cowTag_ = static_cast<int32_t>(XTCacheCOWFactory::nextCOWTag());
    // The parent link needs a non-const reference, hence the cast; the receiver is not changed.
    // Copying a copy-on-write key again lengthens the chain by one, and links point only to older
    // keys, so no cycle can form.
    key->parent_ = fnd::Ref<DGImageKey>::retain(const_cast<DGImageKey*>(this));
    return key;
}

fnd::Ref<XTCacheKey> DGImageKey::parentKey() const { return parent_; }

bool DGImageKey::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    const auto* key = dynamic_cast<const DGImageKey*>(&other);
    // This call is virtual, so a subclass's own rule decides even when the comparison starts here.
    return key && isEqualToKey(*key);
}

bool DGImageKey::isEqualToKey(const XTCacheKey& other) const
{
    const auto* key = dynamic_cast<const DGImageKey*>(&other);
    // The classes must match exactly; the cast alone would let a base key equal a subclass key
    // with the same base fields.
    if (!key || &key->objectClass() != &objectClass())
        return false;
    return isEqualToImageKeyFields(*key);
}

bool DGImageKey::isEqualToImageKeyFields(const DGImageKey& other) const
{
    if (format_ != other.format_ || tileIndex_ != other.tileIndex_ || rotation_ != other.rotation_
        || scaleQuality_ != other.scaleQuality_)
        return false;
    if (!(resolution_ == other.resolution_))
        return false;
    // Extents without area are all alike.
    if (!(extent_ == other.extent_) && !(DGRectIsEmpty(extent_) && DGRectIsEmpty(other.extent_)))
        return false;
    if (!imageKeySameColorSpaces(colorSpace_.get(), other.colorSpace_.get()))
        return false;
    if (!parent_ && !other.parent_)
        return true;
    // Reached when at least one key has a parent. An ordinary key therefore never equals a
    // copy-on-write key, and two copies need the same tag as well as equal parents.
    if (cowTag_ != other.cowTag_ || !parent_ || !other.parent_)
        return false;
    return parent_->isEqualToKey(*other.parent_);
}

uint32_t DGImageKey::stringHash(const fnd::String& text)
{
    // FNV-1a over the UTF-8 bytes: stable from run to run.
    uint32_t hash = 2166136261u;
    // The bytes are read as unsigned: a signed byte of 0x80 or more would be sign-extended and
    // flip the upper 24 bits too. The one-letter text "a" gives 0xE40C292C.
    for (unsigned char c : text.utf8()) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t DGImageKey::baseHash() const
{
    const auto u32 = [](auto v) { return static_cast<uint32_t>(v); };
    // Unsigned arithmetic makes overflow wrap instead of being undefined, and turns a tile index
    // of -1 into 0xFFFFFFFF. Quality 0, tile index 5, format 2 and rotation 90 give 0x02000000 +
    // 0x005A0000 + 5 = 0x025A0005.
    const uint32_t a = (u32(scaleQuality_) << 24) + u32(tileIndex_) + (u32(format_) << 24)
        + (u32(rotation_) << 16);
    const uint32_t product = u32(resolution_.width) * u32(resolution_.height);
    // Keys whose extents have no area are equal whatever their origins, so
    // such an extent adds nothing: equal keys must hash alike.
    const uint32_t extentTerm = DGRectIsEmpty(extent_)
        ? 0
        : (u32(extent_.origin.y + extent_.origin.x) << 16)
            + u32(extent_.size.width) * u32(extent_.size.height);
    const uint32_t spaceTerm = colorSpace_ ? stringHash(colorSpace_->name()) : 0;
    // For a 64 x 64 tile at (64, 0) of a 160 x 120 image the product is 0x4B00 and the extent term
    // 0x401000. With tag 0 and no colour space b is 0x405B00, and added to the a above it gives
    // 0x029A5B05.
    const uint32_t b = u32(cowTag_) ^ product ^ extentTerm ^ spaceTerm;
    uint32_t hash = a + b;
    if (parent_)
        hash ^= static_cast<uint32_t>(parent_->hash());
    return hash;
}

size_t DGImageKey::hash() const { return baseHash(); }

bool DGImageKey::isSimilarToKey(const XTCacheKey& other) const
{
    if (cowTag_ == 0 || !parent_)
        return true;
    // A copy-on-write key hands the question up its chain through a virtual call, so the rule of
    // the parent's class gives the answer.
    return parent_->isSimilarToKey(other);
}

fnd::Ref<XTCacheKey> DGImageKey::copyKey() const
{
    // Sharing the same object is enough as a copy because a key does not change once it is handed
    // out.
    return fnd::Ref<XTCacheKey>::retain(const_cast<DGImageKey*>(this));
}

fnd::Ref<fnd::Object> DGImageKey::copy() const { return copyKey(); }

fnd::String DGImageKey::description() const { return descriptionWithPrefix(fnd::String()); }

fnd::String DGImageKey::descriptionWithPrefix(const fnd::String& prefix) const
{
    return baseDescriptionWithPrefix(prefix);
}

fnd::String DGImageKey::baseDescriptionWithPrefix(const fnd::String& prefix) const
{
    const char* formatName = DGFormatName(format_);
    const fnd::String parentText
        = parent_ ? parent_->descriptionWithPrefix(prefix) : fnd::String("");
    // The 32-bit quality and tag are widened because their format codes take 64-bit values. The
    // parent's text, with the prefix repeated, is nested before the closing bracket, so a chain
    // prints from newest to oldest.
    return fnd::format(
        "%@<DGImageKey:%p extent:%@ resolution:%@ format:%@ rotation:%qi scaleQuality:%qi "
        "tileIndex:%qi COW: %qd %@>",
        prefix, static_cast<const void*>(this), NSStringFromDGRect(extent_),
        NSStringFromDGSize(resolution_), fnd::String(formatName ? formatName : "(null)"), rotation_,
        static_cast<int64_t>(scaleQuality_), tileIndex_, static_cast<int64_t>(cowTag_), parentText);
}
