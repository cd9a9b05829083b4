// The retouch provider: rendering, automatic source search and the repair.

#include "ostrite/filters/retouch/DGRetouchCIImageProvider.hpp"

#include "cg/Context.hpp"
#include "ci/Context.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/filters/retouch/DGPixelUtilities.hpp"
#include "ostrite/filters/retouch/DGRetouchImageSupport.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"
#include "ostrite/filters/retouch/DGRetouchUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Produces the healed pixels of a region on request, as 16-byte float pixels. A request is cleared
// to transparent and then healed, directly in the caller's memory when it covers the whole region,
// otherwise in a temporary buffer from which the wanted part is copied. Healing settles the source
// offset first, by search if it is zero, then derives the destination and source rectangles,
// renders mask, texture and context into memory, and hands these to the repair. A step that fails
// simply returns, which leaves the cleared pixels standing.
constexpr uint32_t kFloatPremultipliedLastLittle
    = 8449; // float components, premultiplied alpha last, 32-bit little
// Limiting the offset keeps the conversion from double to int64_t defined and leaves ample room
// when the offset is added to pixel coordinates.
constexpr double kOffsetLimit = 1099511627776.0; // 2^40

// A zero-filled buffer of `bytes`, or an empty one when it cannot be had.
std::vector<uint8_t> zeroedBuffer(uint64_t bytes)
{
    try {
        return std::vector<uint8_t>(bytes, 0);
    } catch (const std::bad_alloc&) {
        // Callers test for an empty buffer and give up, so a region too large for memory ends as
        // transparent pixels and not as an exception.
        return {};
    }
}

// Renders `mask`'s rectangle D into 8-bit grey bytes (rows of `rowBytes`,
// the first row D's top row) in the generic grey space, with the software
// renderer. The grey bytes are rendered into memory directly: the graphics
// stand-in's grey bitmap contexts take no drawn Core Image images.
bool renderMaskToGrey(DGRect_st D, uint8_t* buffer, size_t rowBytes, const ci::Image& mask)
{
    fnd::AutoreleasePool pool;
    auto grey = DGColorSpace::newGenericGrayColorSpace();
    if (!grey)
        return false;
    auto greySpace = fnd::Ref<cg::ColorSpace>::retain(grey->CGColorSpaceRef());
    auto options = fnd::Dictionary::create(
        { { fnd::Value(ci::kCIContextOutputColorSpace), fnd::Value(greySpace) },
            { fnd::Value(ci::kCIContextUseSoftwareRenderer), fnd::Value(true) } });
    auto context = ci::Context::create(fnd::Value(options));
    return context
        && context->render(
            mask, buffer, rowBytes, DGCGRectFromRect(D), ci::kCIFormatI8, greySpace.get());
}

} // namespace

bool renderImageToRGBAf(
    DGRect_st X, void* buffer, size_t rowBytes, cg::ColorSpace* space, const ci::Image& image)
{
    fnd::AutoreleasePool pool;
    auto cgSpace = fnd::Ref<cg::ColorSpace>::retain(space);
    // The bitmap context wraps the caller's buffer, so the drawing below lands there without a
    // further copy.
    auto bitmap = cg::Context::createBitmap(
        buffer, X.size.width, X.size.height, 32, rowBytes, cgSpace, kFloatPremultipliedLastLittle);
    if (!bitmap)
        return false;
    // Working and output space are the same as the bitmap's, so the floats arrive in the space in
    // which the repair computes.
    auto options = fnd::Dictionary::create(
        { { fnd::Value(ci::kCIContextWorkingColorSpace), fnd::Value(cgSpace) },
            { fnd::Value(ci::kCIContextOutputColorSpace), fnd::Value(cgSpace) } });
    auto context = ci::Context::contextWithCGContext(bitmap, fnd::Value(options));
    return context && context->drawImage(image, cg::Point { 0, 0 }, DGCGRectFromRect(X));
}

fnd::Ref<DGRetouchCIImageProvider> DGRetouchCIImageProvider::initWithInputImage(
    fnd::Ref<ci::Image> inputImage, fnd::Ref<ci::Image> maskImage,
    fnd::Ref<DGColorSpace> colorSpace, DGRect_st ROI, fnd::Point offset, float opacity,
    float radius, bool detectEdges)
{
    auto provider = fnd::make<DGRetouchCIImageProvider>();
    provider->_inputImage = std::move(inputImage);
    provider->_maskImage = std::move(maskImage);
    provider->_colorSpace = std::move(colorSpace);
    // The region is kept in image coordinates, while the requests to provideImageData count from
    // the region's top-left corner.
    provider->_ROI = ROI;
    provider->_offset = offset;
    provider->_opacity = opacity;
    provider->_radius = radius;
    provider->_detectEdges = detectEdges;
    return provider;
}

// Flooring sends 0.7 to 0 and -0.5 to -1. An offset such as (0.7, 0.2) therefore becomes zero,
// which healRegion takes as the call for an automatic source.
DGPoint_st DGRetouchCIImageProvider::integerOffset(fnd::Point offset) noexcept
{
    auto component = [](double v) {
        return std::isfinite(v) ? int64_t(std::clamp(std::floor(v), -kOffsetLimit, kOffsetLimit))
                                : 0;
    };
    return { component(offset.x), component(offset.y) };
}

uint64_t DGRetouchCIImageProvider::brushDiameterForRadius(float radius) noexcept
{
    return dgretouch::toSize(2.0 * std::floor(double(radius) + 0.5) + 1.0);
}

void DGRetouchCIImageProvider::_calcExtentsForMask(
    const ci::Image& mask, DGRect_st I, DGPoint_st o, DGRect_st* D, DGRect_st* S)
{
    const DGRect_st dest = DGIntersectionRect(DGIntegralExtent(mask), I);
    // The source keeps the destination's size but may be moved to fit the image, so its distance
    // from the destination can differ from the offset asked for. In an image 100 wide, a
    // destination at 80 to 90 with offset 15 would read 95 to 105 and is slid to 90 to 100, a
    // distance of 10.
    const DGRect_st source = DGRectContainRect(
        DGMakeRect(dest.origin.x + o.x, dest.origin.y + o.y, dest.size.width, dest.size.height), I);
    if (D)
        *D = dest;
    if (S)
        *S = source;
}

void DGRetouchCIImageProvider::_calcExtentsForAutoFixWithMask(
    const ci::Image& mask, DGRect_st I, DGRect_st* D, DGRect_st* T)
{
    const DGRect_st extent = DGIntegralExtent(mask);
    DGRect_st dest = DGZeroRect, box = DGZeroRect;
    if (!DGRectIsEmpty(extent)) {
        dest = DGIntersectionRect(extent, I);
        const uint64_t w = dest.size.width, h = dest.size.height;
        // The box is centred on the destination's origin corner, not on its middle. A destination
        // at x = 100 of width 10 gives 75 to 125 before clipping to the image.
        box = DGMakeRect(dest.origin.x - int64_t(std::ceil(2.5 * double(w))),
            dest.origin.y - int64_t(std::ceil(2.5 * double(h))), 5 * w, 5 * h);
        box = DGIntersectionRect(box, I);
    }
    if (D)
        *D = dest;
    if (T)
        *T = box;
}

void DGRetouchCIImageProvider::provideImageData(
    void* data, size_t B, size_t ox, size_t oy, size_t w, size_t h, const fnd::Value&)
{
    // A pixel takes 16 bytes, four floats. Rows too short for the requested width are refused
    // before anything is written.
    if (!data || w == 0 || h == 0 || B < w * 16)
        return;
    // Clearing comes first because healRegion returns early in many cases without touching the
    // memory.
    std::memset(data, 0, B * h);
    if (w == _ROI.size.width && h == _ROI.size.height && ox == 0 && oy == 0) {
        healRegion(static_cast<uint8_t*>(data), B);
        return;
    }
    // A part of the region: heal the whole region once and copy the part.
    if (ox + w > _ROI.size.width || oy + h > _ROI.size.height)
        return;
    // The temporary region is packed without row padding, so its stride differs from the caller's
    // B. In a region 100 wide a row takes 1600 bytes, and a request at (10, 5) starts copying at 5
    // · 1600 + 10 · 16 = 8160.
    const size_t regionRowBytes = size_t(_ROI.size.width) * 16;
    std::vector<uint8_t> region = zeroedBuffer(uint64_t(regionRowBytes) * _ROI.size.height);
    if (region.empty())
        return;
    healRegion(region.data(), regionRowBytes);
    for (size_t row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(data) + row * B,
            region.data() + (oy + row) * regionRowBytes + ox * 16, w * 16);
}

void DGRetouchCIImageProvider::healRegion(uint8_t* P, size_t B) const
{
    if (!_inputImage || !_maskImage || !_colorSpace)
        return;
    cg::ColorSpace* space = _colorSpace->CGColorSpaceRef();
    const DGRect_st I = DGIntegralExtent(*_inputImage);
    DGPoint_st o = integerOffset(_offset);

    // Automatic source: the smoothest area of the destination's size in the
    // five-fold box around it; the zero offset stays when there is none.
    if (o.x == 0 && o.y == 0) {
        DGRect_st D, T;
        _calcExtentsForAutoFixWithMask(*_maskImage, I, &D, &T);
        if (!DGRectIsEmpty(D) && !DGRectIsEmpty(T)) {
            // The search needs up to 25 times the destination's pixels: a 100 × 100 mask can take
            // a 500 × 500 box, 4,000,000 bytes.
            const size_t rowBytes = size_t(T.size.width) * 16;
            std::vector<uint8_t> search = zeroedBuffer(uint64_t(rowBytes) * T.size.height);
            if (!search.empty()
                && renderImageToRGBAf(T, search.data(), rowBytes, space, *_inputImage))
                o = DGRetouchUtilities::autoFindSourceOffsetWithBrindle(
                    T, reinterpret_cast<const DGRGBAf_t*>(search.data()), int64_t(rowBytes), D);
        }
    }

    DGRect_st D, S;
    _calcExtentsForMask(*_maskImage, I, o, &D, &S);
    // The destination must lie wholly inside the region. The write position further down is formed
    // from unsigned differences, which would wrap and point outside the region's memory otherwise.
    if (DGRectIsEmpty(D) || DGRectIsEmpty(S) || DGRectIsEmpty(DGIntersectionRect(D, _ROI))
        || DGIntersectionRect(D, _ROI) != D)
        return;

    const size_t maskRowBytes = size_t(dgretouch::roundUp(D.size.width, 8));
    std::vector<uint8_t> mask = zeroedBuffer(uint64_t(maskRowBytes) * D.size.height);
    if (mask.empty() || !renderMaskToGrey(D, mask.data(), maskRowBytes, *_maskImage))
        return;

    // The shift is taken from the rectangles and not from the offset, since the source may have
    // been slid back into the image.
    const int64_t dx = S.origin.x - D.origin.x, dy = S.origin.y - D.origin.y;
    const int64_t border
        = int64_t(DGRetouchUtilities::brindleBorderForDiameter(brushDiameterForRadius(_radius)));
    // Texture and context must cover the same area shifted by (dx, dy), so the bordered source is
    // clipped to the image, moved to the destination's side, clipped again and moved back. In an
    // image 0 to 100 with destination 0 to 10, source 50 to 60 and border 5, the texture starts as
    // 45 to 65, the context becomes 0 to 15 and the texture ends as 50 to 65.
    DGRect_st Tx = DGIntersectionRect(DGInsetRect(S, -border, -border), I);
    const DGRect_st C = DGIntersectionRect(
        DGMakeRect(Tx.origin.x - dx, Tx.origin.y - dy, Tx.size.width, Tx.size.height), I);
    Tx = DGMakeRect(C.origin.x + dx, C.origin.y + dy, C.size.width, C.size.height);
    if (DGRectIsEmpty(C))
        return;

    // Both rectangles have the same size by now, so one stride serves the two buffers.
    const size_t rowBytes = size_t(C.size.width) * 16;
    std::vector<uint8_t> texture = zeroedBuffer(uint64_t(rowBytes) * C.size.height);
    std::vector<uint8_t> context = zeroedBuffer(uint64_t(rowBytes) * C.size.height);
    if (texture.empty() || context.empty()
        || !renderImageToRGBAf(Tx, texture.data(), rowBytes, space, *_inputImage)
        || !renderImageToRGBAf(C, context.data(), rowBytes, space, *_inputImage))
        return;

    // The opacity has to go into the mask bytes before the repair reads them. Only the size of D
    // matters to this call.
    if (_opacity < 1)
        DGPixelUtilities::applyOpacityToMask(D, mask.data(), int64_t(maskRowBytes), _opacity);

    // The region's memory is top-down: D's top row lies this many rows down.
    uint8_t* dest = P + size_t(DGRectMaxY(_ROI) - DGRectMaxY(D)) * B
        + size_t(D.origin.x - _ROI.origin.x) * 16;
    // The repair writes straight into the region with the caller's stride. If the region spans y 0
    // to 100 and starts at x = 10, a destination with its top at 60 and its left edge at 30 begins
    // 40 rows down and 320 bytes in.
    DGRetouchUtilities::repairWithBrindle(C, reinterpret_cast<const DGRGBAf_t*>(context.data()),
        int64_t(rowBytes), Tx, reinterpret_cast<const DGRGBAf_t*>(texture.data()),
        int64_t(rowBytes), D, mask.data(), int64_t(maskRowBytes), D,
        reinterpret_cast<DGRGBAf_t*>(dest), int64_t(B), _detectEdges, _radius, 0.5f, 1.0f);
}

FND_DEFINE_CLASS(DGRetouchCIImageProvider)
