#pragma once
// DGMutableCachedImageProvider: the writable form of a whole-image cached
// provider, made by a mutable image over a copy of the source provider's
// request on the same cache. Writes go into the request's cache page (the
// page is filled first), which is then marked modified.
// Ownership: as DGCachedImageProvider; the request is the provider's own copy.
// Threads: as DGCachedImageProvider; writes of one provider are not
// interleaved with its reads from other threads.

#include "ostrite/core/pages/DGImageDataProvider.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"

class DGMutableCachedImageProvider : public DGCachedImageProvider, public DGMutableImageDataProvider {
    FND_CLASS(DGMutableCachedImageProvider, DGCachedImageProvider)
public:
    /// initWithImageProvider: the source's cache and a copy of its request;
    /// null when the source is not a cached provider.
    static fnd::Ref<DGMutableCachedImageProvider> createWithImageProvider(const fnd::Ref<DGImageProvider>& source);

    /// The part of `area` inside the roi, from `source` (the pixel at the
    /// area's origin, rows `sourceRowBytes` apart) through processPixelsInArea.
    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    /// The processor over the part of `area` inside the filled page, which is then modified.
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Nothing: the whole image is one page of its own.
    void resetCopyOnWriteFlag() override { }

    /// "<DGMutableCachedImageProvider:%p\n<base description>>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGMutableCachedImageProvider() = default;
    ~DGMutableCachedImageProvider() override = default;
    /// The source's cache and a copy of its request.
    bool initWithImageProvider(const fnd::Ref<DGImageProvider>& source);
};

namespace dgcached {

/// setPixelsForArea of the mutable providers: `area` ∩ `roi` written from
/// `source` through a set-pixels processor sent to `target`.
void setPixelsThroughProcessor(
    DGMutablePixelSource& target, DGRect_st roi, DGRect_st area, const void* source, size_t sourceRowBytes);

} // namespace dgcached
