#pragma once
// DGImage: the engine's image handle, a thin object over one image provider
// (cached tiles, a bitmap, a Core Graphics image, a Core Image image, a
// medium, a texture). Every question about size, format, readiness and
// pixels is forwarded to the provider; the handle adds the conversions
// callers need: a cached Core Image form, Core Graphics images made from the
// pixels or streamed row by row through a sequential data provider over a
// pixel streamer, scaled images (Lanczos for strong reductions), encoded
// files and data in any image type, and debugging dumps (DGImageDumps.hpp).
// DGMutableImage (DGMutableImage.hpp) is the writable form over a mutable
// copy of the provider; DGLabeledImage (DGLabeledImage.hpp) an image with a
// text label drawn into its pixels.
// Lanczos switch: the environment variable OSTRITE_USE_LANCZOS is read once
// per process, on the first scaling; its leading decimal digits (0 when
// there are none) switch Lanczos scaling off when they read 0. Unset, the
// switch stays on.
// Rectangles are the image's pixel coordinates (origin top left, rows
// downward); Core Image extents are bottom-left based, the engine's images
// over providers have extent (0, 0, width, height) there.
// Ownership: an image keeps its provider for its whole life and drops its
// Core Image form before it. Functions named new/create/copy hand the
// caller a reference (a Ref); the others answer Refs the caller may keep.
// Threads: an image carries no state but its provider and its Core Image
// form, which is made on demand and dropped when the pixels may change; the
// form is swapped under a small lock, so any thread may ask for it, but
// callers that change the pixels (replacePixelsInArea, rotateImage) do not
// read the same image from another thread meanwhile. Providers lock what
// they share.

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/files/XTStream.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageDataProvider.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"
#include "ostrite/core/providers/DGOpenGLTextureProvider.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace iio {
class ImageSource;
}

namespace appkit {
class Image;
}

class DGImage;
class DGImageReady;

/// The receiver of processReadyImageTiles: one call per ready tile (the host implements it).
class DGImageTileTarget {
public:
    /// processImageTile:subsetExtent:extent:object: `tile` shows the pixels of
    /// `subsetExtent` inside the image's `extent`; `object` is the caller's argument.
    virtual void processImageTile(
        DGImage* tile, DGRect_st subsetExtent, DGRect_st extent, const fnd::Value& object)
        = 0;

protected:
    ~DGImageTileTarget() = default;
};

/// Options key read by the encoders: a dictionary set as the destination's
/// file properties after the image is added.
inline constexpr std::string_view kDGExportMetadataKey = "exportMetadata";

/// Makes the empty writable medium behind imageAsMediumOfSize
/// (initWithSize:format:colorSpace:, zero-filled); the medium provider's
/// maker unless one is set.
using DGMediumProviderMaker
    = fnd::Ref<DGImageProvider> (*)(DGSize_st size, int format, const DGColorSpace* colorSpace);

class DGImage : public fnd::Object, public DGImageDataProvider {
    FND_CLASS(DGImage, fnd::Object)
public:
    // Creation.
    /// initWithImageProvider: an image over `provider` (kept); null without one.
    static fnd::Ref<DGImage> createWithImageProvider(fnd::Ref<DGImageProvider> provider);
    /// imageWithCGImage:rotation: (a Core Graphics provider).
    static fnd::Ref<DGImage> imageWithCGImage(fnd::Ref<cg::Image> image, int64_t rotation);
    /// imageWithCIImage:format:colorSpace:isGpuOnly:extent:rotation: (a Core Image provider).
    static fnd::Ref<DGImage> imageWithCIImage(fnd::Ref<ci::Image> image, int format,
        const DGColorSpace* colorSpace, bool isGpuOnly, DGRect_st extent, int64_t rotation);
    /// As above with the Core Image image's extent made integral.
    static fnd::Ref<DGImage> imageWithCIImage(fnd::Ref<ci::Image> image, int format,
        const DGColorSpace* colorSpace, bool isGpuOnly, int64_t rotation);
    /// As above, not GPU-only.
    static fnd::Ref<DGImage> imageWithCIImage(
        fnd::Ref<ci::Image> image, int format, const DGColorSpace* colorSpace, int64_t rotation);
    /// imageWithBitmap:bytesPerRow:size:format:colorSpace:extent:rotation: (a bitmap provider).
    static fnd::Ref<DGImage> imageWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow,
        DGSize_st size, int format, const DGColorSpace* colorSpace, DGRect_st extent,
        int64_t rotation);
    /// As above with extent (0, 0, size) and rotation 0.
    static fnd::Ref<DGImage> imageWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow,
        DGSize_st size, int format, const DGColorSpace* colorSpace);
    /// imageWithOpenGLTexture:colorSpace:extent:subsetExtent: (a texture
    /// provider over `texture`, a DGOpenGLTexture, in the share group of the
    /// context current here): the subset of the texture placed at the
    /// subset's origin in an image of `extent`.
    template<class Texture>
    static fnd::Ref<DGImage> imageWithOpenGLTexture(const fnd::Ref<Texture>& texture,
        const DGColorSpace* colorSpace, DGRect_st extent, DGFloatRect_st subsetExtent)
    {
        return createWithImageProvider(DGOpenGLTextureProvider::createWithOpenGLTexture(
            texture, colorSpace, extent, subsetExtent));
    }
    /// As above over the whole texture: extent and subset (0, 0, its size).
    template<class Texture>
    static fnd::Ref<DGImage> imageWithOpenGLTexture(
        const fnd::Ref<Texture>& texture, const DGColorSpace* colorSpace)
    {
        return createWithImageProvider(
            DGOpenGLTextureProvider::createWithOpenGLTexture(texture, colorSpace));
    }
    /// imageAsMediumOfSize:format:colorSpace: an image over a new empty
    /// medium; null when the maker was removed or makes none.
    static fnd::Ref<DGImage> imageAsMediumOfSize(
        DGSize_st size, int format, const DGColorSpace* colorSpace);
    /// Installs the medium maker (null removes it).
    static void setMediumProviderMaker(DGMediumProviderMaker maker) noexcept;
    /// The installed medium maker; null when none is.
    static DGMediumProviderMaker mediumProviderMaker() noexcept;
    /// initWithJpegExifNSData:originalSize: an image over the thumbnail the
    /// JPEG bytes decode to, widened to the aspect of `originalSize` when its
    /// longer side is below 200 pixels; null when the bytes do not decode.
    static fnd::Ref<DGImage> createWithJpegExifNSData(
        const fnd::Ref<fnd::Data>& data, DGSize_st originalSize);
    /// initWithExifCGImageSource:options:originalSize: an image over the
    /// source's thumbnail for `options` (its pad byte read as alpha), widened
    /// like the JPEG form; null when the source gives no thumbnail.
    static fnd::Ref<DGImage> createWithExifCGImageSource(
        iio::ImageSource* source, const fnd::Value& options, DGSize_st originalSize);
    /// imageWithLabel: a DGLabeledImage of the receiver (the receiver itself
    /// when it has no Core Graphics form).
    fnd::Ref<DGImage> imageWithLabel(const fnd::String& label);
    /// The class of the writable images (DGMutableImage).
    static const fnd::ClassInfo& mutableClass();

    // Questions answered by the provider.
    const fnd::Ref<DGImageProvider>& provider() const noexcept { return provider_; }
    fnd::Ref<DGImageKey> imageKey() const;
    DGRect_st extent() const override;
    DGSize_st size() const { return extent().size; }
    int format() const override;
    int64_t rotation() const override;
    bool isGpuOnly() const;
    bool isAborted() const;
    void abort();
    bool isReadyForRect(DGRect_st rect);
    /// isReadyForRect of the whole extent.
    bool isReady();
    void setImageReadyHandler(DGImageReady* handler);
    /// Hands `target` one image per ready tile of the provider in `rect`
    /// (DGImageProvider::processReadyTiles): a tile's kept image, else a new
    /// Core Image backed image in the provider's format, colour space and
    /// rotation, which the tile keeps; nothing without a target.
    void processReadyImageTiles(
        DGImageTileTarget* target, DGRect_st rect, const fnd::Value& object);
    fnd::Ref<XTCachePageRef> pinImage();
    void unpinImage();
    /// Forwarded to a provider that writes (others have nothing to reset).
    void resetCopyOnWriteFlag();
    /// Generic grey for kDGFormatI8 and kDGFormatI16 (whatever the provider
    /// says), else the provider's colour space.
    fnd::Ref<DGColorSpace> colorSpace() const override;

    // Pixel access (forwarded).
    [[nodiscard]] bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(
        const DGImageData* imageData) override;
    /// Forwards, then drops the Core Image form.
    void replacePixelsInArea(DGRect_st area, DGImageProcessor* processor);
    /// Drop the Core Image form, then forward (provider prefetchData, prefetchDataInRect,
    /// prefetchOneTileInRect).
    bool prefetchImage();
    bool prefetchImageInRect(DGRect_st rect);
    bool prefetchOneTileInRect(DGRect_st rect);
    /// NO for an aborted image; else drops the Core Image form and forwards.
    [[nodiscard]] bool rotateImage(int64_t degrees);

    // Copies.
    /// copyWithZone: an image of the receiver's class over its provider (a
    /// mutable image over its own mutable copy); then a provider that writes
    /// is asked to resetCopyOnWriteFlag.
    fnd::Ref<fnd::Object> copy() const override;
    /// mutableCopyWithZone: a DGMutableImage over a mutable copy of the provider (null when none
    /// can be made).
    fnd::Ref<fnd::Object> mutableCopy() const override;

    // Core Image and Core Graphics forms.
    /// The cached Core Image form (made on first use); none for an aborted image.
    fnd::Ref<ci::Image> CIImage();
    /// Drops the cached Core Image form.
    void uncacheCIImage();
    /// CIImageScaled of CIImage with Lanczos allowed.
    fnd::Ref<ci::Image> CIImageOfSize(DGSize_st size);
    /// The receiver when it has `size`, else a Core Image backed image of
    /// CIImageOfSize with the receiver's format, colour space, GPU-only flag
    /// and rotation over (0, 0, size); null when the scaled form cannot be made.
    fnd::Ref<DGImage> imageOfSize(DGSize_st size);
    /// CIImageScaled:toSize:lanczosScaling: `image` scaled to exactly
    /// `size`, cropped to (0, 0, size): Lanczos over an edge-clamped image
    /// when allowed, switched on and both sides shrink below half, else an
    /// affine scale. Null for null; the input itself for an extent or a size
    /// below one pixel on a side.
    static fnd::Ref<ci::Image> CIImageScaled(
        const fnd::Ref<ci::Image>& image, DGSize_st size, bool lanczosScaling);
    /// The process's Lanczos switch (read from OSTRITE_USE_LANCZOS on first use).
    static int lanczosSwitch();

    /// The image-object form: none without a Core Graphics form; else a kit
    /// image of the receiver's size holding one bitmap representation of
    /// newCGImage.
    fnd::Ref<appkit::Image> NSImage();

    /// Pixels rendered into memory the caller owns (transferGpuImageToMemory:):
    /// ARGB8 rows of 4 × width bytes rounded up to 64, the image's extent in
    /// its own colour space. Empty when the image is null or empty, the buffer
    /// cannot be allocated, or the render fails (nothing rendered then).
    struct MemoryPixels {
        std::unique_ptr<uint8_t[]> bytes;
        size_t rowBytes = 0;
        DGSize_st size {};
        explicit operator bool() const noexcept { return bytes != nullptr; }
    };
    static MemoryPixels transferGpuImageToMemory(DGImage* image);
    /// Renders `image`'s extent in ARGB8 into `buffer` (rows `rowBytes`
    /// apart) through the shared OpenGL drawing context (the render pipeline
    /// installs it; a processor context where there is no OpenGL); false when
    /// nothing was rendered.
    using GpuTransferRenderer = bool (*)(DGImage& image, void* buffer, size_t rowBytes);
    static void setGpuTransferRenderer(GpuTransferRenderer renderer) noexcept;

    /// newCGImageFromDGImage: of the receiver.
    fnd::Ref<cg::Image> newCGImage();
    /// A Core Graphics image of `image`'s pixels: the provider's own form
    /// (bitmap, Core Graphics, Core Image providers), the cached page's, or
    /// the streamed image; none for null.
    static fnd::Ref<cg::Image> newCGImageFromDGImage(DGImage* image);
    /// The streamed Core Graphics image of the receiver (of the backing image
    /// for an image-backed provider). A streamed image keeps its streamer
    /// locked (over a cache page: the page memory's focus) until it is
    /// released, so its holder lets it go before touching the page again.
    fnd::Ref<cg::Image> newStreamingCGImage() override;
    /// streamingCGImageFromDGImage: the provider's own form for the source
    /// providers, else a Core Graphics image over a sequential data provider
    /// that reads a pixel streamer of the image; none when the image has no
    /// streamer.
    static fnd::Ref<cg::Image> streamingCGImageFromDGImage(DGImage* image);
    /// A sequential data provider over a new streamer of `image` (locked and
    /// open until the data provider is released), rows of the default row
    /// bytes of the image's width; `streamProviderInfo` (may be null) receives
    /// the streamer's layout. None for null, for Core Graphics and Core Image
    /// providers and for images without a streamer.
    static fnd::Ref<cg::DataProvider> newStreamingDataProviderFromDGImage(
        DGImage* image, DGImageData* streamProviderInfo);
    /// newCGImageWithCIFromDGImage: the Core Image form over its extent as a
    /// Core Graphics image rendered as its bytes are read, in the image's
    /// colour space; none for null or an image without a Core Image form.
    static fnd::Ref<cg::Image> newCGImageWithCIFromDGImage(DGImage* image);

    // Encoding. Options are image-destination properties handed on unchanged,
    // plus two keys read here: kCGImagePropertyHasAlpha false removes the
    // alpha channel of a format that has one first; kDGExportMetadataKey is
    // set as the file's properties.
    /// encodeIntoStream:forUTI:DGImage:options: (the stream form): writes
    /// `image` (streamed) in the type `uti` into `stream`, which is retained
    /// (when reference counted) and locked for update until the encoder is done.
    static bool encodeIntoStream(
        XTOStream& stream, std::string_view uti, DGImage* image, const fnd::Value& options);
    /// streamDataForUTI:toURL:DGImage:options: (the file form): writes `image`
    /// (streamed, else its pixels' image) to the file at `pathOrURL`, replaced
    /// only once the whole file is written.
    static bool streamDataForUTI(std::string_view uti, const fnd::String& pathOrURL, DGImage* image,
        const fnd::Value& options);
    /// dataForUTI:DGImage:options: (the data form): the encoded bytes of
    /// `image`'s pixels' image; none without an image or when alpha cannot
    /// be removed, empty data when no encoder is made or encoding fails.
    static fnd::Ref<fnd::Data> dataForUTI(
        std::string_view uti, DGImage* image, const fnd::Value& options);
    /// The three forms for imageOfSize of the receiver; the data form gives
    /// empty data where the class form gives none.
    bool encodeIntoStream(
        XTOStream& stream, std::string_view uti, DGSize_st size, const fnd::Value& options);
    bool streamDataForUTI(std::string_view uti, const fnd::String& pathOrURL, DGSize_st size,
        const fnd::Value& options);
    fnd::Ref<fnd::Data> dataForUTI(std::string_view uti, DGSize_st size, const fnd::Value& options);

    // Debugging dumps (written only while the dump default is on; see DGImageDumps.hpp).
    /// dumpImage:PPM: of the receiver with NO and YES.
    bool dumpImage();
    bool dumpPPM();
    /// dumpImage:PPM: with NO.
    static bool dumpImage(DGImage* image);
    /// Writes `image` to a new dump file: for an ARGB8 image with `ppm` a PPM
    /// of its red, green and blue, else an LZW TIFF. YES when a non-empty file
    /// was written; NO for null or aborted images and when dumps are off.
    static bool dumpImage(DGImage* image, bool ppm);
    /// dumpImage of imageWithCGImage with rotation 0.
    static bool dumpCGImage(fnd::Ref<cg::Image> image);
    /// dumpImage of imageWithCIImage in RGB16, rotation 0, in `colorSpace`.
    static bool dumpCIImage(fnd::Ref<ci::Image> image, const DGColorSpace* colorSpace);
    /// dumpCIImage in a new working colour space.
    static bool dumpCIImage(fnd::Ref<ci::Image> image);
    /// Writes "P6\n<width> <height>\n255\n" and the red, green and blue bytes
    /// of each ARGB8 pixel of `bytes` (rows of 4 x width bytes) to a new file
    /// at `path` (never replacing one, never through a symbolic link). NO when
    /// dumps are off, for a missing buffer or a file that cannot be made.
    static bool dumpPPM(const fnd::String& path, DGSize_st size, const void* bytes);

    // Text.
    /// "<DGImage:%p %@ GPU Only: %@ Aborted: %@ Ready: %@ Format: %@\n%@>" with
    /// the provider's description made with the prefix and a tab.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

    ~DGImage() override;

protected:
    DGImage() = default;
    /// The designated initialiser: keeps `provider`; false without one.
    virtual bool initWithImageProvider(fnd::Ref<DGImageProvider> provider);
    /// A new, uninitialised image of the receiver's class (for copies).
    virtual fnd::Ref<DGImage> allocateImageOfSameClass() const;
    /// Initialises the receiver over a Core Graphics provider of `image` (the EXIF and label
    /// forms).
    bool initWithCGImageProvider(fnd::Ref<cg::Image> image, int64_t rotation);
    /// newCGImageFromBytes: the Core Graphics image of the pixels.
    fnd::Ref<cg::Image> newCGImageFromBytes();

private:
    fnd::Ref<ci::Image> cachedCIImageForUse() const;
    void setCachedCIImage(fnd::Ref<ci::Image> image) const;

    mutable std::mutex ciImageLock_; // cachedCIImage_
    mutable fnd::Ref<ci::Image> cachedCIImage_; // the Core Image form, or none
    fnd::Ref<DGImageProvider> provider_; // set once at creation
};
