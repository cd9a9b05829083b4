/*
 * Gives the provider operations neutral defaults, so a subclass overrides just what its pixel
 * source supports. Several defaults are built on other virtual methods: isReady asks
 * isReadyForRect about extent, processReadyTiles asks CIImage, mutableCopy asks mutableClass, and
 * the Core Image callback ends in the three-argument provideImageData. Overriding the inner method
 * therefore changes the outer one too, unless the subclass replaces both.
 */
#include "ostrite/core/providers/DGImageProvider.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGImageProvider)

fnd::Value DGImageProvider::CIImageProviderOptions() const { return fnd::Value(); }
fnd::Ref<DGImageKey> DGImageProvider::imageKey() const { return nullptr; }
DGRect_st DGImageProvider::extent() const { return DGZeroRect; }
int DGImageProvider::format() const { return kDGFormatNil; }
bool DGImageProvider::isGpuOnly() const { return false; }
void DGImageProvider::abort() { }
bool DGImageProvider::isAborted() const { return false; }
bool DGImageProvider::isReadyForRect(DGRect_st) { return false; }
bool DGImageProvider::isReady() { return isReadyForRect(extent()); }
int64_t DGImageProvider::rotation() const { return 0; }
bool DGImageProvider::rotateImage(int64_t) { return false; }
fnd::Ref<DGColorSpace> DGImageProvider::colorSpace() const { return nullptr; }
bool DGImageProvider::prefetchData() { return true; }
bool DGImageProvider::prefetchDataInRect(DGRect_st) { return true; }
// With no tiles to choose from, the request covers the entire rect instead of a single tile.
bool DGImageProvider::prefetchOneTileInRect(DGRect_st rect) { return prefetchDataInRect(rect); }
fnd::Ref<XTCachePageRef> DGImageProvider::pinImage() { return nullptr; }
void DGImageProvider::unpinImage() { }
fnd::Ref<ci::Image> DGImageProvider::CIImage() { return nullptr; }

void DGImageProvider::processReadyTiles(DGReadyTileVisitor& visitor, DGRect_st)
{
    auto image = CIImage();
    if (!image)
        return;
    // A null tile is still reported, so a visitor must accept one. The local Ref holds the tile
    // during the call; a visitor that wants it for longer must take its own reference.
    auto tile = visitor.tileImageWithCIImage(image);
    visitor.processReadyTile(tile.get(), extent());
}

void DGImageProvider::replacePixelsInArea(DGRect_st, DGImageProcessor*) { }
void DGImageProvider::setImageReadyHandler(DGImageReady*) { }

fnd::Ref<fnd::Object> DGImageProvider::copy() const
{
    // The copy is this same object with one more reference, so a change of state made through
    // either shows in both. The cast is needed because this method is const and the Ref is not to
    // a const object.
    return fnd::Ref<fnd::Object>::retain(const_cast<DGImageProvider*>(this));
}

fnd::Ref<fnd::Object> DGImageProvider::mutableCopy() const
{
    DGMutableProviderMaker maker = mutableClass();
    if (!maker)
        return nullptr;
    return maker(const_cast<DGImageProvider&>(*this));
}

DGMutableProviderMaker DGImageProvider::mutableClass() const { return nullptr; }

void DGImageProvider::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    const DGRect_st rect = DGMakeRect(static_cast<int64_t>(x), static_cast<int64_t>(y), w, h);
    // The callback returns nothing, so a refused read cannot be answered with false and goes to
    // DGFailTileRead with the class name and rectangle. The three arguments select the virtual
    // overload, which lands in the subclass's own read.
    if (!provideImageData(data, rowBytes, &rect))
        DGFailTileRead(objectClass().name(), rect);
}

bool DGImageProvider::provideImageData(void*, size_t, const DGRect_st*) { return false; }
void DGImageProvider::processConstPixelsInArea(DGRect_st, DGConstImageProcessor*) { }

fnd::Ref<DGImageDataInputStreamer> DGImageProvider::newImageDataInputStreamerForImageData(
    const DGImageData*)
{
    return nullptr;
}

fnd::String DGImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    const DGRect_st whole = extent();
    const char* name = DGFormatName(format());
    auto space = colorSpace();
    // isReadyForRect is not const, hence the cast. Being virtual, it prints the subclass's
    // readiness, as the extent, format and colour space above do theirs.
    const bool ready = const_cast<DGImageProvider*>(this)->isReadyForRect(whole);
    return fnd::format(
        "%@<DGImageProvider:%p Extent: %@ Format: %s Aborted: %s Ready: %s\n%@ColorSpace: %@>",
        prefix, static_cast<const void*>(this), NSStringFromDGRect(whole), name ? name : "(null)",
        isAborted() ? "YES" : "NO", ready ? "YES" : "NO", fnd::format("%@\t", prefix),
        space ? space->description() : fnd::String("(null)"));
}

fnd::String DGImageProvider::description() const { return descriptionWithPrefix(fnd::String("")); }

fnd::String DGImageProvider::describeWithClassName(const fnd::String& prefix) const
{
    // The qualified call matters: subclasses implement descriptionWithPrefix by calling this
    // method, so a virtual call would recurse without end. The extra tab indents the base
    // description under the class line.
    return fnd::format("%@<%s:%p\n%@>", prefix, std::string(className()).c_str(),
        static_cast<const void*>(this),
        DGImageProvider::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}

bool DGImageProvider::providesOwnCIImage() const { return false; }
bool DGImageProvider::shouldUncacheCIImage() { return false; }
bool DGImageProvider::offersRetainedCGImage() const { return false; }
fnd::Ref<cg::Image> DGImageProvider::retainedCGImage() { return nullptr; }
std::optional<fnd::Ref<cg::Image>> DGImageProvider::newCGImageFromCachedPage()
{
    return std::nullopt;
}
bool DGImageProvider::isImageBacked() const { return false; }
fnd::Ref<fnd::Object> DGImageProvider::backingImage() { return nullptr; }
