#pragma once
// DGImageCachePageProvider: an image over one cache page, held by reference
// (and so pinned) for the provider's whole life; what DGImageCachePage::image
// makes. Every question is the page's: its region, format, colour space,
// rotation, key, readiness (the page's ready flag, whatever the rectangle),
// reads and streamers. DGMutableImageCachePageProvider writes into the page
// in place, so every holder of the page sees the change.
// Rectangles are the page key's coordinates (its region is the extent).
// Ownership: the provider keeps its page reference. Processors are borrowed.
// Threads: no lock of its own; writes hold the page memory's focus (and the
// page lock) while they run, as the page's own processing does.

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

#include "corwick/cache/XTCachePageRef.hpp"

class DGImageCachePageProvider : public DGImageProvider {
    FND_CLASS(DGImageCachePageProvider, DGImageProvider)
public:
    /// initWithPageRef: (kept); null without a reference to an image page.
    static fnd::Ref<DGImageCachePageProvider> createWithPageRef(fnd::Ref<XTCachePageRef> pageRef);

    /// The referenced page.
    DGImageCachePage* page() const noexcept { return page_; }
    const fnd::Ref<XTCachePageRef>& pageRef() const noexcept { return pageRef_; }

    DGRect_st extent() const override { return page_->roi(); }
    int format() const override { return page_->format(); }
    fnd::Ref<DGColorSpace> colorSpace() const override { return page_->colorSpace(); }
    int64_t rotation() const override { return page_->rotation(); }
    fnd::Ref<DGImageKey> imageKey() const override { return page_->imageKey(); }
    bool isReady() override { return page_->isReady(); }
    /// The page's ready flag (the rectangle is not consulted).
    bool isReadyForRect(DGRect_st) override { return page_->isReady(); }
    fnd::Value CIImageProviderOptions() const override { return page_->CIImageProviderOptions(); }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(
        const DGImageData* imageData) override;
    /// DGMutableImageCachePageProvider.
    DGMutableProviderMaker mutableClass() const override;
    /// The page's description before the base's.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGImageCachePageProvider() = default;
    ~DGImageCachePageProvider() override = default;
    bool initWithPageRef(fnd::Ref<XTCachePageRef> pageRef);

private:
    fnd::Ref<XTCachePageRef> pageRef_;
    DGImageCachePage* page_ = nullptr; // the reference's page, kept alive by it
};

class DGMutableImageCachePageProvider final : public DGImageCachePageProvider,
                                              public DGMutableImageDataProvider {
    FND_CLASS(DGMutableImageCachePageProvider, DGImageCachePageProvider)
public:
    /// initWithImageProvider: over the same page reference as a cache-page
    /// provider; null for other providers.
    static fnd::Ref<DGMutableImageCachePageProvider> createWithImageProvider(DGImageProvider& source);

    /// Runs `processor` over the part of `area` inside the page's region, in
    /// the page's memory, and marks the page modified.
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Copies the caller's pixels (the pixel at `area`'s origin first) into
    /// the part of `area` inside the region.
    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    void resetCopyOnWriteFlag() override { }

private:
    DGMutableImageCachePageProvider() = default;
    ~DGMutableImageCachePageProvider() override = default;
};
