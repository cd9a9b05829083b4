// The red-eye provider: render the region, repair each spot's square.

#include "ostrite/filters/redeye/DGRedEyeCIImageProvider.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"

#include <cstring>

// Creation turns the spot array into squares once, so a later request only reads members. A
// request passes three gates before any repair: the buffer exists, its rows are wide enough, and
// it asks for exactly the region. Then the input is rendered straight into the caller's buffer,
// which is both source and destination of the repairs. The region lands there with its origin at
// (0, 0), so each square is converted from image coordinates to a buffer row and column.
FND_DEFINE_CLASS(DGRedEyeCIImageProvider)

namespace {

constexpr size_t kRedEyeTilePixelBytes = 8; // four 16-bit components

} // namespace

fnd::Ref<DGRedEyeCIImageProvider> DGRedEyeCIImageProvider::createWithInputImage(
    fnd::Ref<DGImage> inputImage, fnd::Ref<DGColorSpace> colorSpace, DGRect_st roi,
    const fnd::Array* spots)
{
    if (!inputImage || !colorSpace)
        return nullptr;
    auto provider = fnd::Ref<DGRedEyeCIImageProvider>::adopt(new DGRedEyeCIImageProvider());
    provider->roi_ = roi;
    // The extent has to be read before inputImage is moved away below. Clipping to the region is
    // what keeps the row and column in provideImageData inside the buffer.
    provider->spots_
        = redeye::detail::redEyeSpots(spots, DGIntersectionRect(roi, inputImage->extent()));
    provider->inputImage_ = std::move(inputImage);
    provider->colorSpace_ = std::move(colorSpace);
    return provider;
}

void DGRedEyeCIImageProvider::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    if (!data || w == 0 || h == 0)
        return;
    const DGRect_st& r = roi_;
    const size_t rowLength = w * kRedEyeTilePixelBytes;
    if (rowBytes < rowLength) {
        std::memset(data, 0, h * rowBytes);  // too narrow for a tile: cleared, never written
        return;
    }
    if (x != 0 || y != 0 || w != r.size.width || h != r.size.height) {
        // Only the pixel bytes of each row are cleared; bytes between rowLength and rowBytes stay
        // as they were.
        for (size_t row = 0; row < h; ++row)
            std::memset(static_cast<uint8_t*>(data) + row * rowBytes, 0, rowLength);
        return;
    }
    // The render pipeline's bitmap rendering, installed in the engine core at load.
    const DGCIImageProviderRendering rendering = DGCIImageProvider::rendering();
    if (!rendering.renderImage
        || !rendering.renderImage(*inputImage_, kDGFormatRGBA16, colorSpace_.get(), data, rowBytes, r,
            DGMakeRect(0, 0, r.size.width, r.size.height))) {
        fnd::log("DGRedEyeCIImageProvider: the input of region (%lld, %lld, %llu, %llu) could not be rendered",
            static_cast<long long>(r.origin.x), static_cast<long long>(r.origin.y),
            static_cast<unsigned long long>(r.size.width), static_cast<unsigned long long>(r.size.height));
        throw DGRedEyeRenderFailure("red-eye region not rendered");
    }

    auto* top = static_cast<uint8_t*>(data);
    for (const redeye::detail::RedEyeSpot& spot : spots_) {
        // Image y grows upwards and buffer rows grow downwards, so the row is counted from the
        // region's top edge: a region ending at y = 300 and a square ending at 190 give row 110.
        const DGRect_st& q = spot.square;
        // The square's top-left pixel in the top-down buffer.
        size_t row = size_t(DGRectMaxY(r) - DGRectMaxY(q));
        size_t column = size_t(q.origin.x - r.origin.x);
        // The stride is halved because the window counts 16-bit components, not bytes. It remains
        // the whole tile's stride, so the square is repaired in place without a copy.
        redeyeImageRef window = { top + row * rowBytes + column * kRedEyeTilePixelBytes,
            intptr_t(rowBytes / 2), 4, 0, 0, intptr_t(q.size.width), intptr_t(q.size.height) };
        fixRedeyeNearPoint3(&window, spot.strength);
    }
}
