#pragma once
// DGImageCachePage: the cache page of one engine image (or one tile of it).
// Its key is an image key; its backing holds the key's extent in the key's
// pixel format as one raster: `height` rows of bpr bytes, row 0 first (the
// top row as bitmap contexts see it), each row's first width x p bytes the
// pixels from left to right (p = bytes per pixel of the format, host byte
// order), the rest of the row undefined. The backing's memory length is
// bpr x height once the page is filled and 0 while it holds nothing.
// Factories make a page for a request (createWithRequest), fill it (from a
// Core Graphics image, by drawing an engine image, by copying another page,
// from a stream, by rotating it) and mark it ready; readers copy rectangles
// out of it, run processors over it, or read it as a Core Image image, as a
// Core Graphics image that shares the page's memory, or as a byte stream.
// Row bytes: the default row bytes of a width are the pixels of the row
// rounded up to a multiple of 64 bytes; a request may prescribe its own. A
// key change (re-keying through the store, setKey, rotation) re-derives the
// row bytes from the new key, replacing prescribed ones.
// Sizes are computed in 64 bits: a page whose raster or required size would
// not fit the 32-bit size fields is refused (createWithRequest gives null,
// updatePagePropertiesWithRequest and rotateImage answer false).
// DGEmptyImageCachePage is the page class of empty-image requests;
// DGImageBackedCachePage holds an engine image instead of pixel memory.
// Ownership: the page owns its key copy and row-bytes record; Core Graphics
// images made by cgImageFromBytes, engine images made by image() and
// streamers each hold a page reference, so the page stays pinned while they
// live. Raw pointer parameters are borrowed for the call.
// Threads: pages are shared between the cache's threads. The stored form is
// touched only under the backing's focus (one exclusive lock, taken as read
// focus with lockFocus or as update focus with lockFocusForUpdate, released
// with unlockFocusForPage); imageData() takes none and its caller holds the
// focus while it uses the pointer. The page lock is taken by
// processPixelsInArea on the receiver and by copyPage on the source page;
// callers that need a page unchanged across calls hold it themselves, and
// rotateImage is called with the page lock held (as the factories do). Lock
// order: the page lock before its backing's focus; when copying, the source
// page's lock and read focus before the destination's update focus.
// Status flags are atomic (XTCachePage).

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageDataProvider.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>

class DGImageRequest;
class DGImageCachePage;

/// Release callback of the data providers of cgImageFromBytes: `info` is the
/// page reference made for the image; dropping it unpins the page.
void DGCachePageProviderReleaseCallback(void* info, const void* data, size_t size);

/// What pages need of the engine's image classes and render pipeline; the
/// image library installs it once at load (DGImageCachePage::setImageSupport).
/// Every member may be null: the operations that need it then answer
/// nothing (image, imageOfSize) or false (drawing into a format that only
/// Core Image renders).
struct DGImageCachePageImageSupport {
    /// An engine image over a new cache-page provider on `pageRef` (the image keeps the reference).
    fnd::Ref<fnd::Object> (*imageWithPageRef)(const fnd::Ref<XTCachePageRef>& pageRef) = nullptr;
    /// An engine image over a Core Image image (imageWithCIImage:format:colorSpace:rotation:).
    fnd::Ref<fnd::Object> (*imageWithCIImage)(
        const fnd::Ref<ci::Image>& image, int format, DGColorSpace* colorSpace, int64_t rotation) = nullptr;
    /// Renders the whole extent of `image` into `inRect` of `buffer` (rows
    /// `rowBytes` apart) through a cached bitmap context of the render
    /// pipeline for `format`, from `workingSpace` into `outputSpace`, not
    /// accelerated, then clears the context's caches; false when no context
    /// renders the format or the render fails.
    bool (*renderImage)(DGImageDataProvider& image, int format, DGColorSpace* workingSpace, DGColorSpace* outputSpace,
        void* buffer, size_t rowBytes, DGRect_st inRect) = nullptr;
};

class DGImageCachePage : public XTCachePage,
                         public DGImageDataProvider,
                         public DGMutableImageDataProvider,
                         public ci::ImageProvider {
    FND_CLASS(DGImageCachePage, XTCachePage)
public:
    /// initWithRequest: the request's key; required size = its suggested
    /// capacity, else row bytes (its bpr, else the default row bytes of the
    /// roi width) x roi height; bpr as the request prescribes or the default.
    /// Null without an image key or when the sizes do not fit 32 bits.
    static fnd::Ref<DGImageCachePage> createWithRequest(DGImageRequest& request);
    /// initWithImageProvider: pages are not made over providers (always null).
    static fnd::Ref<DGImageCachePage> createWithImageProvider(DGImageDataProvider* provider);

    /// Installs what pages need of the image classes (see DGImageCachePageImageSupport).
    static void setImageSupport(const DGImageCachePageImageSupport& support);
    static DGImageCachePageImageSupport imageSupport();

    /// The same computation for a page reused for another request: bpr, then
    /// the request's key (setKey), modified cleared, the required backing size.
    /// False (nothing changed) when the sizes do not fit 32 bits.
    virtual bool updatePagePropertiesWithRequest(DGImageRequest& request);

    // Properties read from the key.
    /// The key as an image key (null for a page whose key is not one).
    fnd::Ref<DGImageKey> imageKey() const;
    /// The key's extent.
    DGRect_st roi() const;
    DGSize_st size() const;
    int format() const override;
    int64_t rotation() const override;
    fnd::Ref<DGColorSpace> colorSpace() const override;
    /// The region: the key's extent (roi).
    DGRect_st extent() const override { return roi(); }

    /// Row bytes of the stored raster (re-derived from the key after a key change).
    uint32_t bpr() const;
    void setBpr(uint32_t bpr);

    /// 4 ready, else 3 interpolated, else 2 requested, else 0.
    int imageStatus() const;

    // XTCachePage.
    fnd::Ref<XTCachePageRef> newCachePageRef() override;
    /// The base copy (same key and required size) with the same row bytes.
    fnd::Ref<XTCachePage> copyPage() const override;
    /// The base behaviour, then the other image page's row bytes.
    void copyPageDataFromPage(XTCachePage& source) override;
    void setIsReady(bool ready) override;
    void setIsInterpolated(bool interpolated) override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

    // Reading.
    /// The stored raster's descriptor (buffer = the backing's bytes, no focus taken).
    DGImageData imageData() const;
    /// Copies `rect` (the page's own grid: (0, 0) is the region's first pixel)
    /// into `destination`; false, copying nothing, for a null destination, an
    /// empty rectangle, a rectangle outside the region, rows longer than
    /// `bytesPerRow` or than bpr. Neither the ready flag nor the memory length is read.
    [[nodiscard]] bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    /// The Core Image provider callback: the rectangle form above.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;
    /// Under the read focus: the processor over the part of `area` (key
    /// coordinates) inside roi. The page lock is not taken.
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    /// Provider options of the Core Image form (none).
    fnd::Value CIImageProviderOptions() const { return fnd::Value(); }
    /// A Core Image image over the page as provider (the page's format, size
    /// and colour space); null for formats Core Image does not read.
    virtual fnd::Ref<ci::Image> CIImage();
    /// CIImage scaled to `size`.
    fnd::Ref<ci::Image> CIImageOfSize(DGSize_st size);
    /// A Core Graphics image over the page's memory (no copy), the caller's;
    /// null for a page not ready or empty. The image keeps the page pinned.
    virtual fnd::Ref<cg::Image> cgImageFromBytes();
    /// cgImageFromBytes: what a page drawn into another page gives.
    fnd::Ref<cg::Image> newStreamingCGImage() override { return cgImageFromBytes(); }
    /// An engine image over the page (keeps it pinned); null without image support.
    fnd::Ref<fnd::Object> image();
    /// image() for the page's size, else an engine image of CIImageOfSize.
    fnd::Ref<fnd::Object> imageOfSize(DGSize_st size);
    /// A new streamer over the page (the caller's); null without a descriptor.
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData* imageData) override;

    // Writing.
    /// Direct byte copy when the image has the page's format and size, else
    /// drawn (copyImage). The direct path leaves the ready and modified flags
    /// to the caller; a failure leaves the memory length 0.
    [[nodiscard]] virtual bool setBytesFromCGImage(const cg::Image* image);
    /// Draws `image`'s rectangle `from` (the image's coordinates) into `to`
    /// (the key's coordinates, as roi) of the page (Core Graphics
    /// for formats it draws, the render pipeline for formats only Core Image
    /// renders), converts to the page's colour space when the drawing space
    /// differs, and marks the page modified and ready. `flip` has no effect.
    [[nodiscard]] virtual bool copyImage(DGImageDataProvider& image, DGRect_st from, DGRect_st to, bool flip);
    /// copyImage with the image's extent as source and no flip.
    [[nodiscard]] bool copyImage(DGImageDataProvider& image, DGRect_st to);
    /// Copies a ready page: byte for byte when the rectangles agree (or are
    /// both empty) and format and bpr are equal, else by drawing it.
    [[nodiscard]] virtual bool copyPage(DGImageCachePage& source, DGRect_st from, DGRect_st to);
    /// copyPage with the source's roi as source rectangle.
    [[nodiscard]] bool copyPageUsingCG(DGImageCachePage& source, DGRect_st to);
    /// Reads the whole stream into the backing (update focus); the ready flag
    /// becomes the result and the page is marked modified. False without backing.
    [[nodiscard]] bool copyFromStream(XTIStream& stream);
    /// Under the page lock and read focus: the processor over the part of
    /// `area` inside roi; then the page is marked modified.
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Pages take pixels through processors and copies only: nothing.
    void setPixelsForArea(DGRect_st, const void*, size_t) override { }
    void resetCopyOnWriteFlag() override { }

    /// rotateImage(rotation, -1).
    [[nodiscard]] virtual bool rotateImage(int64_t rotation);
    /// Turns an ARGB8, RGB8 or RGBA8 page from its rotation to `rotation`
    /// (pixels by ((current - new) / 90 & 3) quarter turns counter-clockwise),
    /// re-keys it (extent and resolution turned; with a tile index, the extent
    /// turned inside the resolution) and stores the turned pixels. False for
    /// other formats and whenever the turned data cannot be stored; the page
    /// then keeps its key and data. The caller holds the page lock.
    [[nodiscard]] bool rotateImage(int64_t rotation, int64_t tileIndex);

    // What a page that keeps its data compressed answers (a raw page: nothing).
    /// True for a page whose backing does not hold the raw raster.
    virtual bool isCompressedPage() const { return false; }
    /// A reference to a raw page with this page's decoded pixels (null here).
    virtual fnd::Ref<XTCachePageRef> decodedData() { return nullptr; }

protected:
    DGImageCachePage() = default;
    ~DGImageCachePage() override = default;
    /// The page on `key` with `requiredSize` bytes and row bytes `bpr`.
    bool initWithImageKey(const fnd::Ref<DGImageKey>& key, uint32_t requiredSize, uint32_t bpr);
    /// The pixel bytes of one pixel of the page's format.
    uint32_t pixelBytes() const;
    /// Draws `streaming` (the image's Core Graphics form, for formats Core
    /// Graphics draws into) or renders `image` through the render pipeline;
    /// the caller holds the backing's update focus.
    [[nodiscard]] bool drawImageLocked(
        XTCacheMemory& memory, DGImageDataProvider& image, const cg::Image* streaming, DGRect_st from, DGRect_st to);

private:
    /// The byte copy of copyPage (formats and bpr agree).
    [[nodiscard]] bool copyPageBytes(DGImageCachePage& source);

    mutable std::mutex bprLock_; // bpr_ and bprKey_
    mutable uint32_t bpr_ = 0;
    mutable fnd::Ref<XTCacheKey> bprKey_; // the key bpr_ was set for
};

/// The page class of empty-image requests; no behaviour of its own.
class DGEmptyImageCachePage final : public DGImageCachePage {
    FND_CLASS(DGEmptyImageCachePage, DGImageCachePage)
public:
    static fnd::Ref<DGEmptyImageCachePage> createWithRequest(DGImageRequest& request);
    using DGImageCachePage::copyPage;
    fnd::Ref<XTCachePage> copyPage() const override;

private:
    DGEmptyImageCachePage() = default;
};

/// A cache page that holds an engine image instead of pixel memory.
class DGImageBackedCachePage final : public XTCachePage {
    FND_CLASS(DGImageBackedCachePage, XTCachePage)
public:
    /// initWithKey: the key and a required backing size of 4 bytes; no image.
    static fnd::Ref<DGImageBackedCachePage> createWithKey(const fnd::Ref<XTCacheKey>& key);

    /// The image the page stands for (atomic).
    fnd::Ref<fnd::Object> image() const;
    /// Keeps a reference to `image` and drops the old one (atomic).
    void setImage(const fnd::Ref<fnd::Object>& image);

    fnd::Ref<XTCachePageRef> newCachePageRef() override;
    /// The base behaviour, then the other image-backed page's image.
    void copyPageDataFromPage(XTCachePage& source) override;
    /// The base copy holding the same image.
    fnd::Ref<XTCachePage> copyPage() const override;

private:
    DGImageBackedCachePage() = default;
    ~DGImageBackedCachePage() override = default;
    mutable std::mutex imageLock_;
    fnd::Ref<fnd::Object> image_;
};
