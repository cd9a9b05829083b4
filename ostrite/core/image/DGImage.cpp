/*
 * Presents an image as a thin shell over a DGImageProvider: questions, pixel access, prefetching
 * and rotation are forwarded to the provider. What the image itself adds is a Core Image form,
 * made on demand and cached behind ciImageLock_; calls that change or reload pixels drop it so
 * that the next CIImage() builds a new one. Core Graphics images are sought in order of cost to
 * the image: one the provider already retains, one from a cached page, then one that streams
 * pixels from the provider. Copies share the provider instead of duplicating pixels.
 */
#include "ostrite/core/image/DGImage.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGMutableImage.hpp"
#include "ostrite/core/io/DGImageStreamAdapters.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/providers/DGBitmapProvider.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "ci/CGImageForm.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <atomic>

FND_DEFINE_CLASS(DGImage)

// ---- Creation -------------------------------------------------------------------------

DGImage::~DGImage()
{
    // The Core Image form goes before the provider it may hold.
    cachedCIImage_ = nullptr;
    provider_ = nullptr;
}

// A null provider is refused and leaves the image without one. The forwarding methods dereference
// provider_ unchecked, so an image whose initialisation returned false must not be used.
bool DGImage::initWithImageProvider(fnd::Ref<DGImageProvider> provider)
{
    if (!provider)
        return false;
    provider_ = std::move(provider);
    return true;
}

// The new image has no provider yet; copy() supplies one before handing the image out.
fnd::Ref<DGImage> DGImage::allocateImageOfSameClass() const
{
    return fnd::Ref<DGImage>::adopt(new DGImage());
}

// Lets the factories below pass a provider maker's result straight in: if the maker gave null,
// initialisation fails, the empty image is released and the caller gets null.
fnd::Ref<DGImage> DGImage::createWithImageProvider(fnd::Ref<DGImageProvider> provider)
{
    auto image = fnd::Ref<DGImage>::adopt(new DGImage());
    return image->initWithImageProvider(std::move(provider)) ? image : nullptr;
}

bool DGImage::initWithCGImageProvider(fnd::Ref<cg::Image> image, int64_t rotation)
{
    return initWithImageProvider(DGCGImageProvider::createWithCGImage(std::move(image), rotation));
}

fnd::Ref<DGImage> DGImage::imageWithCGImage(fnd::Ref<cg::Image> image, int64_t rotation)
{
    return createWithImageProvider(
        DGCGImageProvider::createWithCGImage(std::move(image), rotation));
}

fnd::Ref<DGImage> DGImage::imageWithCIImage(fnd::Ref<ci::Image> image, int format,
    const DGColorSpace* colorSpace, bool isGpuOnly, DGRect_st extent, int64_t rotation)
{
    return createWithImageProvider(DGCIImageProvider::createWithCIImage(
        std::move(image), format, colorSpace, isGpuOnly, extent, rotation));
}

fnd::Ref<DGImage> DGImage::imageWithCIImage(fnd::Ref<ci::Image> image, int format,
    const DGColorSpace* colorSpace, bool isGpuOnly, int64_t rotation)
{
    return createWithImageProvider(DGCIImageProvider::createWithCIImage(
        std::move(image), format, colorSpace, isGpuOnly, rotation));
}

fnd::Ref<DGImage> DGImage::imageWithCIImage(
    fnd::Ref<ci::Image> image, int format, const DGColorSpace* colorSpace, int64_t rotation)
{
    return imageWithCIImage(std::move(image), format, colorSpace, false, rotation);
}

fnd::Ref<DGImage> DGImage::imageWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow,
    DGSize_st size, int format, const DGColorSpace* colorSpace, DGRect_st extent, int64_t rotation)
{
    return createWithImageProvider(DGBitmapProvider::createWithBitmap(
        std::move(bitmap), bytesPerRow, size, format, colorSpace, extent, rotation));
}

// Uses the whole bitmap: the extent starts at (0, 0) and has the bitmap's own size, with no
// rotation.
fnd::Ref<DGImage> DGImage::imageWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow,
    DGSize_st size, int format, const DGColorSpace* colorSpace)
{
    return imageWithBitmap(std::move(bitmap), bytesPerRow, size, format, colorSpace,
        DGMakeRect(0, 0, size.width, size.height), 0);
}

namespace {

fnd::Ref<DGImageProvider> imageMediumProviderMake(DGSize_st size, int format, const DGColorSpace* colorSpace)
{
    return DGMediumProvider::createWithSize(size, format, colorSpace);
}

// The medium provider's maker from the start; a host or a test may replace it.
std::atomic<DGMediumProviderMaker> gDGImageMediumMaker { imageMediumProviderMake };

} // namespace

DGMediumProviderMaker DGImage::mediumProviderMaker() noexcept { return gDGImageMediumMaker.load(); }

// Storing null is allowed and makes imageAsMediumOfSize() return null until another maker is set.
// The setting is shared by the whole process.
void DGImage::setMediumProviderMaker(DGMediumProviderMaker maker) noexcept
{
    gDGImageMediumMaker.store(maker);
}

fnd::Ref<DGImage> DGImage::imageAsMediumOfSize(
    DGSize_st size, int format, const DGColorSpace* colorSpace)
{
    // Loaded once into a local, so the null test and the call see the same function even if
    // another thread replaces the maker in between.
    DGMediumProviderMaker maker = gDGImageMediumMaker.load();
    return maker ? createWithImageProvider(maker(size, format, colorSpace)) : nullptr;
}

const fnd::ClassInfo& DGImage::mutableClass() { return DGMutableImage::staticClass(); }

// ---- Forwarded questions --------------------------------------------------------------

fnd::Ref<DGImageKey> DGImage::imageKey() const { return provider_->imageKey(); }
DGRect_st DGImage::extent() const { return provider_->extent(); }
int DGImage::format() const { return provider_->format(); }
int64_t DGImage::rotation() const { return provider_->rotation(); }
bool DGImage::isGpuOnly() const { return provider_->isGpuOnly(); }
bool DGImage::isAborted() const { return provider_->isAborted(); }
void DGImage::abort() { provider_->abort(); }
bool DGImage::isReadyForRect(DGRect_st rect) { return provider_->isReadyForRect(rect); }
// Ready here means ready over the whole extent, not just for some tiles.
bool DGImage::isReady() { return provider_->isReadyForRect(extent()); }
void DGImage::setImageReadyHandler(DGImageReady* handler)
{
    provider_->setImageReadyHandler(handler);
}

namespace {

// Makes the engine images of a provider's ready tiles and hands them to the host's target.
class ReadyTilesToTarget final : public DGReadyTileVisitor {
public:
    // Holds references to the provider, target and object, so a visitor must not outlive the call
    // that made it. The full extent is read once here, and every tile is reported against that
    // same rectangle.
    ReadyTilesToTarget(DGImageProvider& provider, DGImageTileTarget& target, const fnd::Value& object)
        : provider_(provider), target_(target), object_(object), whole_(provider.extent())
    {
    }

    bool isTileImage(const fnd::Ref<fnd::Object>& image) const override
    {
        return dynamic_cast<DGImage*>(image.get()) != nullptr;
    }

    fnd::Ref<fnd::Object> tileImageWithCIImage(const fnd::Ref<ci::Image>& image) override
    {
        // The local reference keeps the colour space alive while its raw pointer is passed on.
        auto space = provider_.colorSpace();
        return DGImage::imageWithCIImage(image, provider_.format(), space.get(), provider_.rotation());
    }

    void processReadyTile(fnd::Object* tile, DGRect_st subsetExtent) override
    {
        // An object that is not a DGImage reaches the target as a null tile, because the cast
        // yields null.
        target_.processImageTile(dynamic_cast<DGImage*>(tile), subsetExtent, whole_, object_);
    }

private:
    DGImageProvider& provider_;
    DGImageTileTarget& target_;
    const fnd::Value& object_;
    const DGRect_st whole_;
};

} // namespace

void DGImage::processReadyImageTiles(
    DGImageTileTarget* target, DGRect_st rect, const fnd::Value& object)
{
    if (!target)
        return;
    // The visitor lives on the stack, which suffices only while the provider calls it before
    // processReadyTiles() returns.
    ReadyTilesToTarget visitor(*provider_, *target, object);
    provider_->processReadyTiles(visitor, rect);
}

fnd::Ref<XTCachePageRef> DGImage::pinImage() { return provider_->pinImage(); }
void DGImage::unpinImage() { provider_->unpinImage(); }

void DGImage::resetCopyOnWriteFlag()
{
    // Does nothing for providers that do not implement the mutable data interface.
    if (auto* writable = dynamic_cast<DGMutableImageDataProvider*>(provider_.get()))
        writable->resetCopyOnWriteFlag();
}

fnd::Ref<DGColorSpace> DGImage::colorSpace() const
{
    // Single-channel I8 and I16 images report generic gray whatever space the provider holds;
    // other formats report the provider's space. Callers in this class that need a space for
    // drawing go through here to get the same answer.
    const int f = format();
    if (f == kDGFormatI8 || f == kDGFormatI16)
        return DGColorSpace::newGenericGrayColorSpace();
    return provider_->colorSpace();
}

// ---- Pixel access ---------------------------------------------------------------------

bool DGImage::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    return provider_->provideImageData(destination, bytesPerRow, rect);
}

void DGImage::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    provider_->processConstPixelsInArea(area, processor);
}

fnd::Ref<DGImageDataInputStreamer> DGImage::newImageDataInputStreamerForImageData(
    const DGImageData* imageData)
{
    return provider_->newImageDataInputStreamerForImageData(imageData);
}

void DGImage::replacePixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    provider_->replacePixelsInArea(area, processor);
    // Dropped after the replacement, so a form cached from the old pixels while the processor was
    // running does not survive it.
    uncacheCIImage();
}

bool DGImage::prefetchImage()
{
    // The form goes first, whatever the prefetch then returns; a failed prefetch therefore also
    // costs a rebuild at the next CIImage().
    uncacheCIImage();
    return provider_->prefetchData();
}

bool DGImage::prefetchImageInRect(DGRect_st rect)
{
    uncacheCIImage();
    return provider_->prefetchDataInRect(rect);
}

bool DGImage::prefetchOneTileInRect(DGRect_st rect)
{
    uncacheCIImage();
    return provider_->prefetchOneTileInRect(rect);
}

bool DGImage::rotateImage(int64_t degrees)
{
    // An aborted image is refused before anything is touched, so its cached form and provider stay
    // as they were.
    if (isAborted())
        return false;
    uncacheCIImage();
    return provider_->rotateImage(degrees);
}

// ---- Copies ---------------------------------------------------------------------------

fnd::Ref<fnd::Object> DGImage::copy() const
{
    // The copy takes another reference to the same provider, so no pixels are duplicated here. The
    // cached Core Image form is not carried over; the copy makes its own when asked.
    auto image = allocateImageOfSameClass();
    if (!image->initWithImageProvider(provider_))
        return nullptr;
    // The provider now has a second holder, so a writable one has its copy-on-write flag reset
    // after the sharing is in place.
    if (auto* writable = dynamic_cast<DGMutableImageDataProvider*>(provider_.get()))
        writable->resetCopyOnWriteFlag();
    return image;
}

// Goes through DGMutableImage rather than allocateImageOfSameClass(), so the result is mutable
// whatever the class of this image.
fnd::Ref<fnd::Object> DGImage::mutableCopy() const
{
    return DGMutableImage::createWithImage(*this);
}

// ---- Core Image form ------------------------------------------------------------------

fnd::Ref<ci::Image> DGImage::cachedCIImageForUse() const
{
    // Returns a counted reference taken under the lock, so the form stays alive for the caller
    // even if another thread uncaches it right after.
    std::lock_guard guard(ciImageLock_);
    return cachedCIImage_;
}

void DGImage::setCachedCIImage(fnd::Ref<ci::Image> image) const
{
    // Declared outside the locked block so that the previous form is released after the lock is
    // given up. Releasing it can run destructors, including the provider's, and those must not run
    // while ciImageLock_ is held.
    fnd::Ref<ci::Image> old;
    {
        std::lock_guard guard(ciImageLock_);
        old = std::exchange(cachedCIImage_, std::move(image));
    }
}

void DGImage::uncacheCIImage() { setCachedCIImage(nullptr); }

// Returns the cached form, or makes and caches one. The lock covers only the read and the store,
// not the making, so simultaneous first calls may each build a form, and the last one stored stays
// cached.
fnd::Ref<ci::Image> DGImage::CIImage()
{
    if (isAborted())
        return nullptr;
    auto cached = cachedCIImageForUse();
    // The provider can declare a cached form stale; it is then dropped and rebuilt below in the
    // same call.
    if (cached && provider_->shouldUncacheCIImage()) {
        uncacheCIImage();
        cached = nullptr;
    }
    if (cached)
        return cached;
    fnd::Ref<ci::Image> made;
    // A provider with its own Core Image form supplies it directly. Otherwise the provider is
    // wrapped as the pixel source of a new form, which then refers to the provider and not to this
    // image.
    if (provider_->providesOwnCIImage()) {
        made = provider_->CIImage();
    } else {
        const DGSize_st s = size();
        const int32_t ciFormat = dgprovider::coreImageFormat(format());
        // A format without a Core Image counterpart (0) or an empty size has no form. This leaves
        // before the store, so the question is asked afresh next time.
        if (ciFormat == 0 || s.width == 0 || s.height == 0)
            return nullptr;
        auto space = colorSpace();
        made = ci::Image::imageWithImageProvider(fnd::Ref<fnd::Object>(provider_), s.width,
            s.height, static_cast<ci::Format>(ciFormat), dgprovider::graphicsSpace(space.get()),
            provider_->CIImageProviderOptions());
    }
    // If making failed, null is stored, which equals an empty cache: the next call tries again.
    setCachedCIImage(made);
    return made;
}

fnd::Ref<ci::Image> DGImage::CIImageOfSize(DGSize_st target)
{
    return CIImageScaled(CIImage(), target, true);
}

fnd::Ref<DGImage> DGImage::imageOfSize(DGSize_st target)
{
    // An equal size returns this very image, not a copy, so later changes to it show in the result
    // as well.
    if (target == size())
        return fnd::Ref<DGImage>::retain(this);
    auto scaled = CIImageOfSize(target);
    if (!scaled)
        return nullptr;
    auto space = colorSpace();
    // The result is a new image over the scaled form, keeping format, colour space, GPU-only state
    // and rotation. Its extent restarts at the origin: scaling a 400 by 300 image to 200 by 150
    // gives (0, 0, 200, 150).
    return imageWithCIImage(std::move(scaled), format(), space.get(), isGpuOnly(),
        DGMakeRect(0, 0, target.width, target.height), rotation());
}

// ---- Core Graphics forms --------------------------------------------------------------

fnd::Ref<cg::Image> DGImage::newCGImage() { return newCGImageFromDGImage(this); }

fnd::Ref<cg::Image> DGImage::newCGImageFromDGImage(DGImage* image)
{
    return image ? image->newCGImageFromBytes() : nullptr;
}

fnd::Ref<cg::Image> DGImage::newCGImageFromBytes()
{
    // The order matters: an existing image is reused before a cached page is tried, and streaming
    // is the last resort.
    if (provider_->offersRetainedCGImage())
        return provider_->retainedCGImage();
    // The test asks whether the page route gave an answer at all. If it did, that answer is final,
    // even when the image inside it is null.
    if (auto fromPage = provider_->newCGImageFromCachedPage())
        return *fromPage;
    return newStreamingCGImage();
}

fnd::Ref<cg::Image> DGImage::newStreamingCGImage()
{
    // An image-backed provider streams from its backing image instead of from this one. A backing
    // object that is not a DGImage becomes null in the cast, and the result is null.
    if (provider_->isImageBacked()) {
        auto backing = fnd::dynamicRefCast<DGImage>(provider_->backingImage());
        return streamingCGImageFromDGImage(backing.get());
    }
    return streamingCGImageFromDGImage(this);
}

fnd::Ref<cg::Image> DGImage::streamingCGImageFromDGImage(DGImage* image)
{
    if (!image)
        return nullptr;
    // Asked again here because image may be a backing image, whose provider has not been checked
    // yet.
    if (image->provider_->offersRetainedCGImage())
        return image->provider_->retainedCGImage();
    // Filled with the layout the streamer really delivers. The Core Graphics image must be
    // described by this size and row length, not by the ones requested, or its rows would be read
    // at the wrong offsets.
    DGImageData layout;
    auto data = newStreamingDataProviderFromDGImage(image, &layout);
    if (!data)
        return nullptr;
    const int f = image->format();
    auto space = image->colorSpace();
    // As in CGImageCreate, the null is the decode array, so component values are not remapped, and
    // false turns interpolation off.
    return cg::Image::create(layout.size.width, layout.size.height, dgprovider::bitsPerComponent(f),
        dgprovider::bitsPerPixel(f), layout.rowBytes, dgprovider::graphicsSpace(space.get()),
        dgprovider::bitmapInfo(f), data, nullptr, false, dgprovider::graphicsIntent(space.get()));
}

fnd::Ref<cg::DataProvider> DGImage::newStreamingDataProviderFromDGImage(
    DGImage* image, DGImageData* streamProviderInfo)
{
    if (!image)
        return nullptr;
    DGImageProvider* provider = image->provider_.get();
    // Images over a Core Graphics or Core Image provider get no byte stream; callers receive null.
    if (dynamic_cast<DGCGImageProvider*>(provider) || dynamic_cast<DGCIImageProvider*>(provider))
        return nullptr;
    const DGSize_st s = image->size();
    const uint64_t rowBytes
        = bytesPerRowForRectAndFormat(DGMakeRect(0, 0, s.width, s.height), image->format());
    // The record keeps the row length in 32 bits. Without the upper test the cast below would
    // wrap: 4294967296 bytes would become 0.
    if (rowBytes == 0 || rowBytes > UINT32_MAX)
        return nullptr;
    DGImageData record;
    record.size = s;
    record.rowBytes = static_cast<uint32_t>(rowBytes);
    record.format = image->format();
    record.byteOrder = 1;
    auto streamer = image->newImageDataInputStreamerForImageData(&record);
    if (!streamer)
        return nullptr;
    // The data provider takes its own reference and keeps the streamer locked and open.
    auto data = DGCreateInputStreamDataProvider(*streamer);
    // The caller's record is written only on success, so it must not be read after a null result.
    // The streamer's own layout is preferred; the requested one stands in when it reports none.
    if (data && streamProviderInfo) {
        const DGImageData* reported = streamer->imageData();
        *streamProviderInfo = reported ? *reported : record;
    }
    return data;
}

// Goes through the Core Image form instead of the byte stream. It gives null when there is no
// form, for instance for an aborted image.
fnd::Ref<cg::Image> DGImage::newCGImageWithCIFromDGImage(DGImage* image)
{
    if (!image)
        return nullptr;
    auto form = image->CIImage();
    if (!form)
        return nullptr;
    auto space = image->colorSpace();
    // Renders the form's own extent, which need not equal the image's extent().
    const cg::Rect bounds = form->extent();
    return ci::createCGImageWithCoreImage(form, bounds, dgprovider::graphicsSpace(space.get()));
}

// ---- Text -----------------------------------------------------------------------------

fnd::String DGImage::descriptionWithPrefix(const fnd::String& prefix) const
{
    const char* name = DGFormatName(format());
    // The cast is needed because isReadyForRect() is not const, while describing an image is.
    const bool ready = const_cast<DGImage*>(this)->isReadyForRect(extent());
    // The provider's description follows on its own line with one more tab than this level, so
    // nested descriptions step inwards: a prefix of one tab hands the provider two. An unnamed
    // format prints as "(null)", since %s needs a real string.
    return fnd::format("<DGImage:%p %@ GPU Only: %s Aborted: %s Ready: %s Format: %s\n%@>",
        static_cast<const void*>(this), NSStringFromDGSize(size()), isGpuOnly() ? "YES" : "NO",
        isAborted() ? "YES" : "NO", ready ? "YES" : "NO", name ? name : "(null)",
        provider_->descriptionWithPrefix(fnd::format("%@\t", prefix)));
}

fnd::String DGImage::description() const { return descriptionWithPrefix(fnd::String("")); }
