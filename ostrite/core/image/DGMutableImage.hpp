#pragma once
// DGMutableImage: the writable engine image, over a mutable copy of the
// provider it is made with (the provider class's mutableClass makes it).
// Writes go to that provider (which tells the image, through
// shouldUncacheCIImage, when its cached Core Image form is stale).
// Ownership: as DGImage; the mutable provider is the image's own.
// Threads: as DGImage; writes and reads of one image are not interleaved
// across threads (the mutable providers lock their own stores).

#include "ostrite/core/image/DGImage.hpp"

class DGMutableImage : public DGImage, public DGMutableImageDataProvider {
    FND_CLASS(DGMutableImage, DGImage)
public:
    /// initWithImageProvider: over a mutable copy of `provider`; null when it has none.
    static fnd::Ref<DGMutableImage> createWithImageProvider(
        const fnd::Ref<DGImageProvider>& provider);
    /// initWithImage: over a mutable copy of `image`'s provider.
    static fnd::Ref<DGMutableImage> createWithImage(const DGImage& image);

    /// The provider when it writes, else none (borrowed).
    DGMutableImageDataProvider* mutableProvider() const;

    /// Forward to the mutable provider (nothing without one).
    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    void resetCopyOnWriteFlag() override { DGImage::resetCopyOnWriteFlag(); }

protected:
    DGMutableImage() = default;
    ~DGMutableImage() override = default;
    bool initWithImageProvider(fnd::Ref<DGImageProvider> provider) override;
    fnd::Ref<DGImage> allocateImageOfSameClass() const override;
};
