#pragma once
// DGCachedImageProvider: an image whose pixels are the cache page of one
// image request: every question is a cache lookup or a cache request, and
// nothing is fetched until a question needs the pixels. The whole image is
// one page (requests that cannot tile, thumbnails, similar-image results);
// DGCachedTileImageProvider is the tiled form, and DGMutableCachedImageProvider
// (DGMutableCachedImageProvider.hpp) the writable one.
// Reads make the request synchronous for the one cache call and give it its
// flag back on every path, so an asynchronous request stays asynchronous.
// The request's key may change under the provider (a lookup that finds a
// replaced page, a rotation); the provider reports such a change once
// through shouldUncacheCIImage, so an image drops its stale Core Image form.
// Rectangles are the image's pixel coordinates (the request's roi), origin
// top left, rows downward.
// Ownership: the provider retains its request and its cache; the pinned page
// reference (pinImage, prefetchData) lives until unpinImage, abort or the
// provider's end. Processors and destinations are borrowed for the call.
// Threads: reads may run on several threads at once (the Core Image
// evaluator asks for tiles concurrently): the synchronous switch is counted
// per request and the pinned reference is swapped under a mutex. Reads block
// the calling thread until the cache has filled the pages they need.

#include "ostrite/core/providers/DGImageProvider.hpp"
#include "ostrite/core/providers/detail/CachedProviderSupport.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include <atomic>
#include <mutex>

class DGCachedImageProvider : public DGImageProvider {
    FND_CLASS(DGCachedImageProvider, DGImageProvider)
public:
    /// initWithRequest:cache: keeps both; nothing is looked up yet. Null when either is missing.
    static fnd::Ref<DGCachedImageProvider> createWithRequest(
        const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache);

    const fnd::Ref<DGImageRequest>& request() const noexcept { return request_; }
    const fnd::Ref<XTCache>& cache() const noexcept { return cache_; }

    /// The request's roi.
    DGRect_st extent() const override;
    int format() const override;
    int64_t rotation() const override;
    fnd::Ref<DGColorSpace> colorSpace() const override;
    fnd::Ref<DGImageKey> imageKey() const override;
    bool isAborted() const override;
    /// Aborts the request and drops the pinned reference.
    void abort() override;

    /// The cache's page reference for the request (a new reference, the caller's).
    fnd::Ref<XTCachePageRef> newPageRef();
    /// NO when aborted; else whether the looked-up page is ready (a changed
    /// key is remembered for shouldUncacheCIImage).
    bool isReady() override;
    /// Whether the looked-up page is ready (the rectangle is not consulted).
    bool isReadyForRect(DGRect_st rect) override;
    /// YES once after the request's key changed (by a lookup or before);
    /// always NO for the subclasses, whose images keep their Core Image form.
    bool shouldUncacheCIImage() override;

    /// The pinned reference, fetched on the first call.
    fnd::Ref<XTCachePageRef> pinImage() override;
    void unpinImage() override;
    /// YES when pinned; else resets the request, fetches and pins the page
    /// and answers whether it is ready.
    bool prefetchData() override;
    /// prefetchData (the rectangle is not consulted).
    bool prefetchDataInRect(DGRect_st rect) override;
    /// The handler goes to the request.
    void setImageReadyHandler(DGImageReady* handler) override;
    /// Rotates the page and gives the request the page's new key.
    bool rotateImage(int64_t degrees) override;

    /// Copies the part of `rect` inside the roi from the ready page into
    /// `destination`, at its place relative to `rect` (the rest is left
    /// untouched). NO for a null destination, an empty rectangle, an aborted
    /// request, a shutting-down engine, a page not ready or of another format.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    /// The processor over the part of `area` inside the ready page.
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    /// Writes through the processor into the page for update, which then is modified and ready.
    void replacePixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// The page's streamer.
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData* imageData) override;
    /// The page's Core Graphics image (this class only; subclasses stream).
    std::optional<fnd::Ref<cg::Image>> newCGImageFromCachedPage() override;

    /// DGMutableCachedImageProvider.
    DGMutableProviderMaker mutableClass() const override;
    /// "%@<DGCachedImageProvider:%p cache: %@\n%@\n%@>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGCachedImageProvider() = default;
    /// Drops the pinned reference.
    ~DGCachedImageProvider() override;
    virtual bool initWithRequest(const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache);

    /// The synchronous switch shared by the readers of this provider.
    dgcached::SynchronousUses& synchronousUses() const noexcept { return synchronousUses_; }
    /// `request` fetched synchronously (its flag restored after); null without a cache.
    fnd::Ref<XTCachePageRef> fetchSynchronously(XTCacheRequest& request) const;
    /// The lookup that may re-key the request; answers the reference and sets
    /// the invalidation mark when the key changed.
    fnd::Ref<XTCachePageRef> lookUpNotingKeyChange();
    /// The whole-image read and processing, for this class and the mutable one.
    void processPageInArea(DGRect_st area, DGImageProcessor* processor, bool forUpdate);

    fnd::Ref<DGImageRequest> request_;
    fnd::Ref<XTCache> cache_;

private:
    mutable dgcached::SynchronousUses synchronousUses_;
    std::mutex pinLock_; // guards pinnedImage_ (no call is made under it)
    fnd::Ref<XTCachePageRef> pinnedImage_;
    std::atomic<bool> shouldInvalidate_ { false };
};
