#pragma once
// DGProxy: a master image with its proxy (the reduced copy the proxy cache
// keeps), offered as Core Image images at any size, plus a half-size
// downsample image for the frames drawn while the user drags a control.
// The downsample comes from DGProxyDownsampleProvider: plain nearest-
// neighbour sampling at scale 0.5 straight from the proxy's cache page,
// filling exactly the origin and size Core Image asks for.
// DGProxyScaledProvider draws any engine image, scaled to an output size,
// into the buffers Core Image asks for (offered to the host; the engine
// makes none).
// Ownership: the proxy retains both images and its downsample image; the
// Core Image images retain their providers.
// Threads: a proxy is used on the main thread (its downsample image is made
// there before any job uses it); the providers run on the thread that
// renders, holding a page's lock and its memory's focus only for the copy.

#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

class DGCachedImageProvider;
class DGImage;
class XTCachePageRef;

class DGProxy final : public fnd::Object {
public:
    /// initWithMasterImage:proxyImage: (either may be null).
    static fnd::Ref<DGProxy> create(fnd::Ref<DGImage> masterImage, fnd::Ref<DGImage> proxyImage);

    /// The master's and the proxy's Core Image images (null without the image).
    fnd::Ref<ci::Image> masterImage() const;
    fnd::Ref<ci::Image> proxyImage() const;
    const fnd::Ref<DGImage>& masterDGImage() const noexcept { return master_; }
    const fnd::Ref<DGImage>& proxyDGImage() const noexcept { return proxy_; }

    fnd::Ref<DGColorSpace> colorSpace() const;
    bool isReady() const;
    DGSize_st proxySize() const;
    /// Starts loading the proxy's pages.
    void prefetch() const;
    /// Half the proxy's size, each side shifted right by one bit.
    DGSize_st downsampleSize() const noexcept { return downsampleSize_; }

    /// The proxy scaled to `size`, with Lanczos only when asked.
    fnd::Ref<ci::Image> proxyImageOfSize(DGSize_st size, bool lanczosScaling) const;
    /// The downsample image scaled to `size`, never with Lanczos.
    fnd::Ref<ci::Image> downsampleImageOfSize(DGSize_st size);
    /// The half-size image over the proxy's cache page, made once; null when
    /// the proxy image is not a cached one.
    fnd::Ref<ci::Image> downsampleImage();

    /// How the scaled images are made (tests watch the Lanczos flag).
    using Scaler = fnd::Ref<ci::Image> (*)(const fnd::Ref<ci::Image>&, DGSize_st, bool);
    static void setScalerForTesting(Scaler scaler);

    ~DGProxy() override;

private:
    DGProxy() = default;
    fnd::Ref<DGImage> master_;
    fnd::Ref<DGImage> proxy_;
    fnd::Ref<ci::Image> downsampleImage_;
    DGSize_st downsampleSize_ {};
};

class DGProxyDownsampleProvider final : public fnd::Object, public ci::ImageProvider {
public:
    /// initWithDataProvider:downsampleSize:
    static fnd::Ref<DGProxyDownsampleProvider> create(
        fnd::Ref<DGCachedImageProvider> dataProvider, DGSize_st downsampleSize);

    /// Fills the rectangle (x, y, w, h) of the downsample image, rows of
    /// `rowBytes`, from the proxy's page sampled at scale 0.5; pixels the
    /// page does not hold become zero.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

    DGSize_st downsampleSize() const noexcept { return downsampleSize_; }

    /// Where the page reference comes from: the interactive session installs
    /// its gated lookup; without one the provider's own newPageRef.
    using PageRefSource = fnd::Ref<XTCachePageRef> (*)(DGCachedImageProvider& provider);
    static void setPageRefSource(PageRefSource source);

    ~DGProxyDownsampleProvider() override;

private:
    DGProxyDownsampleProvider() = default;
    fnd::Ref<DGCachedImageProvider> dataProvider_;
    DGSize_st downsampleSize_ {};
};

class DGProxyScaledProvider final : public fnd::Object, public ci::ImageProvider {
public:
    /// initWithImage:outputFormat:outputColorSpace: the image scaled to
    /// `outputSize` (zero: the image's own size), in buffers of the format.
    static fnd::Ref<DGProxyScaledProvider> create(fnd::Ref<DGImage> image, int outputFormat,
        fnd::Ref<DGColorSpace> outputColorSpace, DGSize_st outputSize = {});

    /// Draws the part (x, y, w, h) of the scaled image into the buffer; a
    /// buffer the image cannot be drawn into keeps its contents.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

    DGSize_st outputSize() const noexcept { return outputSize_; }
    ~DGProxyScaledProvider() override;

private:
    DGProxyScaledProvider() = default;
    fnd::Ref<DGImage> inputImage_;
    int outputFormat_ = 0;
    fnd::Ref<DGColorSpace> outputColorSpace_;
    DGSize_st outputSize_ {};
};
