#pragma once
// DGImageBackedImageProvider: an image that stands for the page of a request
// in a cache, read as an image of its own (the page's image). The backing
// image is looked up anew on every use, synchronously and as a
// user-interaction task; every pixel operation forwards to it, and without
// a ready page the provider answers nil, NO or nothing. Streamed Core
// Graphics images of the image are made of the backing image. It lives with
// the image handle because it reads the engine image (DGImage) the page holds.
// Ownership: the provider keeps its request, cache and colour space; the
// backing image is the caller's to keep or drop.
// Threads: no lock of its own. A lookup switches the request's flags for the
// call and puts them back, so one provider is used by one thread at a time.

#include "ostrite/core/providers/DGImageProvider.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"

class DGImage;

class DGImageBackedImageProvider final : public DGImageProvider {
    FND_CLASS(DGImageBackedImageProvider, DGImageProvider)
public:
    /// initWithRequest:cache:colorSpace: (all kept); null without a request
    /// or a cache.
    static fnd::Ref<DGImageBackedImageProvider> createWithRequest(
        fnd::Ref<DGImageRequest> request, fnd::Ref<XTCache> cache, const DGColorSpace* colorSpace);

    const fnd::Ref<DGImageRequest>& request() const noexcept { return request_; }
    const fnd::Ref<XTCache>& cache() const noexcept { return cache_; }

    /// The extent of the request's key.
    DGRect_st extent() const override;
    /// The format of the request's key.
    int format() const override;
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    /// NO when aborted; else whether the cache holds a ready page (a lookup, no fill).
    bool isReady() override;
    bool isReadyForRect(DGRect_st) override { return isReady(); }
    /// The backing image's, when ready.
    fnd::Ref<ci::Image> CIImage() override;
    fnd::Value CIImageProviderOptions() const override;
    bool shouldUncacheCIImage() override { return false; }
    bool rotateImage(int64_t) override { return false; }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(
        const DGImageData* imageData) override;
    /// Fetches the page as a background task; answers whether it is ready.
    bool prefetchData() override;
    bool prefetchDataInRect(DGRect_st) override { return prefetchData(); }
    bool isAborted() const override;
    void abort() override;
    void setImageReadyHandler(DGImageReady* handler) override;

    bool isImageBacked() const override { return true; }
    /// The page's image when the cache gives a ready page (fetched
    /// synchronously as a user-interaction task, the request's flags
    /// restored after); none otherwise.
    fnd::Ref<fnd::Object> backingImage() override;
    /// backingImage as an engine image (none when the page holds another object).
    fnd::Ref<DGImage> backingEngineImage();

    /// "%@<DGImageBackedImageProvider:%p cache: %@\n%@\n%@>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    DGImageBackedImageProvider() = default;
    ~DGImageBackedImageProvider() override = default;

    fnd::Ref<DGImageRequest> request_;
    fnd::Ref<XTCache> cache_;
    fnd::Ref<DGColorSpace> colorSpace_;
};
