/*
 * Serves scaled and half-size Core Image images of a proxy and fills the pixel buffers behind them
 * on demand. The half-size image only wraps a downsample provider; sampling happens when that
 * provider is asked for a rectangle. Two process-wide atomic hooks, one for scaling and one for
 * finding the proxy's page, replace the default behaviour when set. The scaled provider uses
 * neither hook and draws an engine image straight into the caller's buffer.
 */
#include "ostrite/pipeline/session/DGProxy.hpp"

#include "cg/Context.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pixels/DGPixelTiles.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"

#include <atomic>

namespace {

// Null selects DGImage::CIImageScaled. The release store in the setter pairs with the acquire load
// in scaled(), so whatever was written before a function was installed is visible when it is
// called.
std::atomic<DGProxy::Scaler> gScaler { nullptr };
std::atomic<DGProxyDownsampleProvider::PageRefSource> gPageRefSource { nullptr };

fnd::Ref<ci::Image> scaled(const fnd::Ref<ci::Image>& image, DGSize_st size, bool lanczos)
{
    if (!image)
        return nullptr;
    if (DGProxy::Scaler scaler = gScaler.load(std::memory_order_acquire))
        return scaler(image, size, lanczos);
    return DGImage::CIImageScaled(image, size, lanczos);
}

} // namespace

fnd::Ref<DGProxy> DGProxy::create(fnd::Ref<DGImage> masterImage, fnd::Ref<DGImage> proxyImage)
{
    auto proxy = fnd::Ref<DGProxy>::adopt(new DGProxy());
    proxy->master_ = std::move(masterImage);
    proxy->proxy_ = std::move(proxyImage);
    const DGSize_st size = proxy->proxySize();
    // The shift rounds down: a 1001 x 667 proxy gives 500 x 333. A side of one pixel gives 0, as
    // does a null proxy, and downsampleImage() then makes no image.
    proxy->downsampleSize_ = { size.width >> 1, size.height >> 1 };
    return proxy;
}

DGProxy::~DGProxy() = default;

void DGProxy::setScalerForTesting(Scaler scaler) { gScaler.store(scaler, std::memory_order_release); }

fnd::Ref<ci::Image> DGProxy::masterImage() const { return master_ ? master_->CIImage() : nullptr; }
fnd::Ref<ci::Image> DGProxy::proxyImage() const { return proxy_ ? proxy_->CIImage() : nullptr; }
fnd::Ref<DGColorSpace> DGProxy::colorSpace() const { return proxy_ ? proxy_->colorSpace() : nullptr; }
bool DGProxy::isReady() const { return proxy_ && proxy_->isReady(); }
DGSize_st DGProxy::proxySize() const { return proxy_ ? proxy_->size() : DGSize_st {}; }

void DGProxy::prefetch() const
{
    if (proxy_)
        proxy_->prefetchImage();
}

fnd::Ref<ci::Image> DGProxy::proxyImageOfSize(DGSize_st size, bool lanczosScaling) const
{
    return scaled(proxyImage(), size, lanczosScaling);
}

fnd::Ref<ci::Image> DGProxy::downsampleImageOfSize(DGSize_st size)
{
    return scaled(downsampleImage(), size, false);
}

fnd::Ref<ci::Image> DGProxy::downsampleImage()
{
    // Only a finished image is kept. A call that fails below leaves the member null, so the next
    // call tries again.
    if (downsampleImage_ || !proxy_)
        return downsampleImage_;
    auto cached = fnd::dynamicRefCast<DGCachedImageProvider>(proxy_->provider());
    if (!cached || downsampleSize_.width == 0 || downsampleSize_.height == 0)
        return nullptr;
    const int format = proxy_->format();
    // The format indexes DGFormatsPtr, so its range is checked before the table is read.
    if (format <= 0 || format >= kDGFormatCount || DGFormatsPtr[format] == 0)
        return nullptr;
    auto provider = DGProxyDownsampleProvider::create(std::move(cached), downsampleSize_);
    fnd::Ref<DGColorSpace> space = proxy_->colorSpace();
    downsampleImage_ = ci::Image::imageWithImageProvider(provider, size_t(downsampleSize_.width),
        size_t(downsampleSize_.height), ci::Format(DGFormatsPtr[format]), dgsession::cgSpaceOf(space.get()),
        fnd::Value());
    return downsampleImage_;
}

fnd::Ref<DGProxyDownsampleProvider> DGProxyDownsampleProvider::create(
    fnd::Ref<DGCachedImageProvider> dataProvider, DGSize_st downsampleSize)
{
    if (!dataProvider)
        return nullptr;
    auto provider = fnd::Ref<DGProxyDownsampleProvider>::adopt(new DGProxyDownsampleProvider());
    provider->dataProvider_ = std::move(dataProvider);
    provider->downsampleSize_ = downsampleSize;
    return provider;
}

DGProxyDownsampleProvider::~DGProxyDownsampleProvider() = default;

void DGProxyDownsampleProvider::setPageRefSource(PageRefSource source)
{
    gPageRefSource.store(source, std::memory_order_release);
}

void DGProxyDownsampleProvider::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    if (!data || w == 0 || h == 0)
        return;
    PageRefSource source = gPageRefSource.load(std::memory_order_acquire);
    fnd::Ref<XTCachePageRef> ref = source ? source(*dataProvider_) : dataProvider_->newPageRef();
    auto* page = ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
    if (!page)
        return;
    const uint32_t bytesPerPixel = DGFormatBytesPerPixel(page->format());
    // The request is in downsample pixels. At scale 0.5 a 64 x 32 tile at (100, 40) stands for the
    // 128 x 64 page pixels from (200, 80).
    const DGRect_st destRect { { int64_t(x), int64_t(y) }, { w, h } };
    // The page lock comes first, then the memory's focus; bytes() is read only while both are
    // held, and they are released in reverse order.
    page->lock();
    fnd::Ref<XTCacheMemory> backing = page->backing();
    if (backing) {
        backing->lockFocus();
        // The page's raster starts at its region's origin.
        DGRect_st source = page->roi();
        // Without bytes the source is emptied, so the tile routine has no source pixel to take
        // through the null pointer.
        if (!backing->bytes())
            source.size = {};
        DGGetScaledNearestNeighborPaddedTile(source, backing->bytes(), int64_t(page->bpr()),
            bytesPerPixel, 0.5, destRect, data, int64_t(rowBytes), nullptr);
        backing->unlockFocusForPage(page);
    }
    page->unlock();
}

fnd::Ref<DGProxyScaledProvider> DGProxyScaledProvider::create(fnd::Ref<DGImage> image,
    int outputFormat, fnd::Ref<DGColorSpace> outputColorSpace, DGSize_st outputSize)
{
    if (!image)
        return nullptr;
    auto provider = fnd::Ref<DGProxyScaledProvider>::adopt(new DGProxyScaledProvider());
    // One zero side is enough to replace both: 800 x 0 becomes the image's own size. This must
    // come before the image is moved into the provider.
    if (outputSize.width == 0 || outputSize.height == 0)
        outputSize = image->size();
    provider->inputImage_ = std::move(image);
    provider->outputFormat_ = outputFormat;
    provider->outputColorSpace_ = std::move(outputColorSpace);
    provider->outputSize_ = outputSize;
    return provider;
}

DGProxyScaledProvider::~DGProxyScaledProvider() = default;

void DGProxyScaledProvider::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    if (!data || w == 0 || h == 0 || outputFormat_ <= 0 || outputFormat_ >= kDGFormatCount)
        return;
    fnd::Ref<cg::Image> image = inputImage_->newStreamingCGImage();
    if (!image)
        return;
    // The context is laid directly over the caller's buffer, so drawing fills it with no copy
    // afterwards.
    fnd::Ref<cg::Context> context = cg::Context::createBitmap(data, w, h,
        DGBitsPerComponentsPtr[outputFormat_], rowBytes, dgsession::cgSpaceOf(outputColorSpace_.get()),
        DGFormatAlphaInfoPtr[outputFormat_]);
    if (!context)
        return;
    context->setInterpolationQuality(cg::kCGInterpolationHigh);
    // The buffer is the part (x, y, w, h), top row first, of the scaled
    // image; user space has its origin at the bottom left.
    const double width = double(outputSize_.width), height = double(outputSize_.height);
    // The image is drawn at its full output size and shifted so that the requested part falls on
    // the buffer. With height 600, y 0 and h 100 the origin is -500, which puts the image's top
    // 100 rows in view; with y 500 it is 0 and the bottom 100 rows show.
    context->drawImage(fnd::makeRect(-double(x), double(h) + double(y) - height, width, height), *image);
}
