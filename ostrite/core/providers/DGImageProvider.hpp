#pragma once
// DGImageProvider: the base of every image provider, the object behind a
// DGImage that knows where the pixels live. It fixes the provider interface
// and the neutral answer of every operation: the zero extent, no format, no
// colour space, rotation 0, never ready, nothing copied, prefetches that
// succeed at once, no Core Image image, copies that share the receiver and
// mutable copies made by the class that mutableClass names (none here).
// Subclasses override what their kind of pixel source can do.
// Besides the provider operations the base answers a few questions about
// the kind of provider, which DGImage asks instead of testing classes; each
// default is the answer for every provider that does not say otherwise:
//   providesOwnCIImage       the image caches the provider's own CIImage()
//                            instead of making a Core Image image over the
//                            provider (the source providers, the medium and
//                            the texture provider answer YES);
//   shouldUncacheCIImage     the image's cached Core Image form is stale and
//                            is dropped before it is answered again (the
//                            medium after a write, the whole-image cached
//                            provider when its page was replaced; every other
//                            provider, the tiled cached one included, NO);
//   offersRetainedCGImage    retainedCGImage() is the provider's Core
//                            Graphics form (bitmap, Core Graphics and Core
//                            Image providers);
//   newCGImageFromCachedPage the Core Graphics image of the cache page behind
//                            the provider (the whole-image cached provider);
//                            nothing here, so the image streams its pixels;
//   isImageBacked/backingImage  the provider stands for another image, which
//                            streamed Core Graphics images are made of (the
//                            image-backed provider).
// Engine images (DGImage, image/) stand above providers: a provider names
// them only as objects. Its ready tiles go out through a DGReadyTileVisitor,
// which DGImage::processReadyImageTiles implements to hand the host's
// DGImageTileTarget one engine image per tile.
// Rectangles are the image's pixel coordinates: origin top left, rows
// downward, whole pixels. Rows in memory follow increasing y.
// Ownership: providers are reference counted and shared by the images and
// copies that hold them (a copy is the same provider). Processors, handlers
// and targets passed in are borrowed for the call (handlers as the subclass
// says). New streamers and images are the caller's.
// Threads: the base holds no state. Source providers take no locks and may
// be read from any thread; subclasses that change state say how they lock.

#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageDataProvider.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

class DGImageProvider;
class DGImageReady;

/// What a provider reports its ready tiles to (processReadyTiles); tile
/// images are engine images, made by the visitor and named here as objects.
class DGReadyTileVisitor {
public:
    /// Whether `image`, kept by a tile from an earlier visit, is a tile image.
    virtual bool isTileImage(const fnd::Ref<fnd::Object>& image) const = 0;
    /// A new tile image over `image` in the visited provider's format, colour
    /// space and rotation; null when none can be made.
    virtual fnd::Ref<fnd::Object> tileImageWithCIImage(const fnd::Ref<ci::Image>& image) = 0;
    /// One ready tile: `tile` (a tile image, or null when none was made)
    /// shows the pixels of `subsetExtent` inside the provider's extent.
    virtual void processReadyTile(fnd::Object* tile, DGRect_st subsetExtent) = 0;

protected:
    ~DGReadyTileVisitor() = default;
};

/// The mutable class of a provider class: makes a new mutable provider over
/// `source` (initWithImageProvider:), or null when it cannot.
using DGMutableProviderMaker = fnd::Ref<DGImageProvider> (*)(DGImageProvider& source);

class DGImageProvider : public fnd::Object, public DGImageDataProvider, public ci::ImageProvider {
    FND_CLASS(DGImageProvider, fnd::Object)
public:
    /// Options for a Core Image image over the provider (none).
    virtual fnd::Value CIImageProviderOptions() const;
    /// The key of the pixels (none).
    virtual fnd::Ref<DGImageKey> imageKey() const;
    /// The image's rectangle (the zero rectangle).
    DGRect_st extent() const override;
    /// The pixel format (kDGFormatNil).
    int format() const override;
    /// True for pixels that live only on the graphics card (NO).
    virtual bool isGpuOnly() const;
    /// Gives up pending work (nothing).
    virtual void abort();
    virtual bool isAborted() const;
    /// Whether every pixel of `rect` is available now (NO).
    virtual bool isReadyForRect(DGRect_st rect);
    /// Whether the whole image is available now (isReadyForRect of the extent).
    virtual bool isReady();
    /// Degrees (0).
    int64_t rotation() const override;
    /// Turns the pixels to `degrees`; false when the provider cannot (NO).
    [[nodiscard]] virtual bool rotateImage(int64_t degrees);
    /// The colour space of the pixels (none).
    fnd::Ref<DGColorSpace> colorSpace() const override;
    /// Starts loading the whole image; answers whether it is ready (YES).
    virtual bool prefetchData();
    /// Starts loading `rect` (YES).
    virtual bool prefetchDataInRect(DGRect_st rect);
    /// Starts loading one missing tile of `rect` (prefetchDataInRect).
    virtual bool prefetchOneTileInRect(DGRect_st rect);
    /// Pins the page behind the pixels and answers its reference (none).
    virtual fnd::Ref<XTCachePageRef> pinImage();
    virtual void unpinImage();
    /// The provider's Core Image image (none).
    virtual fnd::Ref<ci::Image> CIImage();
    /// Reports the whole image as one tile: an image over CIImage() (made by
    /// the visitor), the extent as subset; nothing without a Core Image
    /// image. `rect` is not consulted.
    virtual void processReadyTiles(DGReadyTileVisitor& visitor, DGRect_st rect);
    /// Runs a read-write processor over `area` (nothing).
    virtual void replacePixelsInArea(DGRect_st area, DGImageProcessor* processor);
    /// The handler called when the pixels become ready (ignored).
    virtual void setImageReadyHandler(DGImageReady* handler);

    /// copyWithZone: the receiver itself (providers are shared).
    fnd::Ref<fnd::Object> copy() const override;
    /// mutableCopyWithZone: a new provider of the class mutableClass() names,
    /// made over the receiver; null when there is none.
    fnd::Ref<fnd::Object> mutableCopy() const override;
    /// The maker of the receiver class's mutable providers (none).
    virtual DGMutableProviderMaker mutableClass() const;

    /// The Core Image provider callback: provideImageData for (x, y, w, h).
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;
    /// Copies `rect` (null: the zero rectangle) into `destination`, rows
    /// `bytesPerRow` apart (NO).
    [[nodiscard]] bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    /// Runs a read-only processor over `area` (nothing).
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    /// A new streamer over the pixels in the layout of `imageData` (none).
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(
        const DGImageData* imageData) override;

    /// "%@<DGImageProvider:%p Extent: %@ Format: %@ Aborted: %@ Ready: %@\n%@ColorSpace: %@>"
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    /// descriptionWithPrefix with the empty prefix.
    fnd::String description() const override;

    // What an image asks of its provider's kind (see the header comment).
    /// The image caches CIImage() of the provider itself (NO).
    virtual bool providesOwnCIImage() const;
    /// The image's cached Core Image form is stale (NO).
    virtual bool shouldUncacheCIImage();
    /// retainedCGImage() is the provider's Core Graphics form (NO).
    virtual bool offersRetainedCGImage() const;
    /// A Core Graphics image of the pixels, the caller's (none).
    virtual fnd::Ref<cg::Image> retainedCGImage();
    /// The Core Graphics image of the cache page behind the provider, the
    /// caller's (possibly null); no value when the provider has no such page.
    virtual std::optional<fnd::Ref<cg::Image>> newCGImageFromCachedPage();
    /// The provider stands for another image (NO).
    virtual bool isImageBacked() const;
    /// The engine image it stands for, as its page keeps it, when ready (none).
    virtual fnd::Ref<fnd::Object> backingImage();

protected:
    DGImageProvider() = default;
    ~DGImageProvider() override = default;
    /// "%@<Class:%p\n<base description with prefix + tab>>" of the source providers.
    fnd::String describeWithClassName(const fnd::String& prefix) const;
};
