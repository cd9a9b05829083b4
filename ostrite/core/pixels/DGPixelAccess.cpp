// Pixel access over pixel sources: plain, padded, edge-duplicated, scaled
// and float reads, and the plain and float writes.

#include "ostrite/core/pixels/DGPixelAccess.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/core/pixels/DGPixelConverters.hpp"
#include "ostrite/core/pixels/detail/DGPixelSize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using dg::detail::pixelOffset;

/// Enough zero bytes for a pixel of every size.
constexpr uint8_t kDGZeroPixel[16] = {};

/// The pixel size of a source's format when pixel access copies that size and
/// the caller's rows fit its stride; 0 otherwise.
uint32_t pixelAccessSize(DGPixelSource* source, DGRect_st area, const void* buffer, int64_t rowBytes)
{
    if (source == nullptr || buffer == nullptr || DGRectIsEmpty(area) || !dg::detail::rectFitsWord(area))
        return 0;
    const uint32_t p = DGFormatBytesPerPixel(source->format());
    if (!dg::detail::isCopyablePixelSize(p) || !dg::detail::rowsFitStride(area.size.width, area.size.height, p, rowBytes))
        return 0;
    return p;
}

/// The format whose float converter serves a source format (host formats
/// count as their Core Image equivalents; formats without one as nil).
int pixelAccessFloatFormat(int format)
{
    if (format == kDGFormatARGB16)
        return kDGFormatARGB16;
    if (format < 0 || format >= kDGFormatCount || DGFormatsPtr[format] == 0)
        return kDGFormatNil;
    return DGFormatFromCIFormat(DGFormatsPtr[format]);
}

/// The padded read once the arguments are known to be sound.
void pixelAccessPaddedRead(DGPixelSource* source, DGRect_st area, uint8_t* dest, int64_t rowBytes, const void* pad, uint32_t p)
{
    const DGRect_st inside = DGIntersectionRect(source->extent(), area);
    if (DGRectIsEmpty(inside)) {
        if (pad)
            fill_rect(area, dest, rowBytes, area, pad, p);
        return;
    }
    DGGetPixelsForArea(source, area, dest, rowBytes);
    if (pad == nullptr || inside == area)
        return;
    for (const DGRect_st& band : dg::detail::padBands(area, inside))
        fill_rect(area, dest, rowBytes, band, pad, p);
}

/// Gives every pixel of `area` outside `extent` the buffer's pixel at the
/// nearest position inside it; `inside` (extent within area) is already read.
template<class T>
void pixelAccessDuplicateEdges(DGRect_st area, DGRect_st inside, uint8_t* dest, int64_t rowBytes)
{
    const int64_t ax = area.origin.x, ay = area.origin.y;
    const int64_t left = inside.origin.x, right = DGRectMaxX(inside);
    const int64_t top = inside.origin.y, bottom = DGRectMaxY(inside);
    auto row = [&](int64_t y) { return reinterpret_cast<T*>(dest + (y - ay) * rowBytes); };
    // Left and right of the extent, on its rows.
    for (int64_t y = top; y < bottom; ++y) {
        T* r = row(y);
        std::fill(r, r + (left - ax), r[left - ax]);
        std::fill(r + (right - ax), r + area.size.width, r[right - 1 - ax]);
    }
    // Above and below: whole rows, so the corners repeat the extent's corners.
    for (int64_t y = ay; y < top; ++y)
        std::copy_n(row(top), area.size.width, row(y));
    for (int64_t y = bottom; y < DGRectMaxY(area); ++y)
        std::copy_n(row(bottom - 1), area.size.width, row(y));
}

/// A valid scale for the sampling tables.
bool pixelAccessIsSamplingScale(double scale) { return scale > 0 && std::isfinite(scale); }

} // namespace

void DGGetPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes)
{
    if (pixelAccessSize(source, area, destPtr, destRowBytes) == 0)
        return;
    const DGRect_st inside = DGIntersectionRect(source->extent(), area);
    if (DGRectIsEmpty(inside))
        return;
    // The processor places every block at its offset from the whole area.
    auto processor = DGGetPixelsProcessor::initWithArea(area, destPtr, destRowBytes);
    source->processConstPixelsInArea(inside, processor.get());
}

void DGSetPixelsForArea(DGMutablePixelSource* source, DGRect_st area, const void* srcPtr, int64_t srcRowBytes)
{
    if (pixelAccessSize(source, area, srcPtr, srcRowBytes) == 0)
        return;
    const DGRect_st inside = DGIntersectionRect(source->extent(), area);
    if (DGRectIsEmpty(inside))
        return;
    auto processor = DGSetPixelsProcessor::initWithArea(area, srcPtr, srcRowBytes);
    source->processPixelsInArea(inside, processor.get());
}

void DGGetPaddedPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes,
                              const void* padValue)
{
    if (const uint32_t p = pixelAccessSize(source, area, destPtr, destRowBytes))
        pixelAccessPaddedRead(source, area, static_cast<uint8_t*>(destPtr), destRowBytes, padValue, p);
}

void DGGetEdgeDuplicatedPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes)
{
    const uint32_t p = pixelAccessSize(source, area, destPtr, destRowBytes);
    if (p == 0)
        return;
    auto* dest = static_cast<uint8_t*>(destPtr);
    const DGRect_st inside = DGIntersectionRect(source->extent(), area);
    if (DGRectIsEmpty(inside)) {
        fill_rect(area, dest, destRowBytes, area, kDGZeroPixel, p);
        return;
    }
    DGGetPixelsForArea(source, area, dest, destRowBytes);
    if (inside == area)
        return;
    dg::detail::withPixelType(p, [&]<class T>(T) { pixelAccessDuplicateEdges<T>(area, inside, dest, destRowBytes); });
}

void DGGetScaledPaddedPixelsForArea(DGPixelSource* source, DGRect_st area, double hScale, double vScale,
                                    void* destPtr, int64_t destRowBytes, const void* padValue)
{
    const uint32_t p = pixelAccessSize(source, area, destPtr, destRowBytes);
    if (p == 0 || !pixelAccessIsSamplingScale(hScale) || !pixelAccessIsSamplingScale(vScale))
        return;
    auto* dest = static_cast<uint8_t*>(destPtr);
    if (hScale == 1.0 && vScale == 1.0) {
        pixelAccessPaddedRead(source, area, dest, destRowBytes, padValue, p);
        return;
    }
    std::vector<int64_t> columns(area.size.width), rows(area.size.height);
    dg::set_up_lookup_table(area.origin.x, area.size.width, hScale, columns.data());
    dg::set_up_lookup_table(area.origin.y, area.size.height, vScale, rows.data());

    // The destination pixels whose samples lie inside the extent form one
    // rectangle, since the tables never decrease.
    const DGRect_st extent = source->extent();
    const auto c0 = std::lower_bound(columns.begin(), columns.end(), extent.origin.x) - columns.begin();
    const auto c1 = std::lower_bound(columns.begin(), columns.end(), DGRectMaxX(extent)) - columns.begin();
    const auto r0 = std::lower_bound(rows.begin(), rows.end(), extent.origin.y) - rows.begin();
    const auto r1 = std::lower_bound(rows.begin(), rows.end(), DGRectMaxY(extent)) - rows.begin();
    const DGRect_st sampledInside = (c1 > c0 && r1 > r0 && !DGRectIsEmpty(extent))
        ? DGMakeRect(area.origin.x + c0, area.origin.y + r0, static_cast<uint64_t>(c1 - c0), static_cast<uint64_t>(r1 - r0))
        : DGZeroRect;

    if (!DGRectIsEmpty(sampledInside)) {
        const DGRect_st sampled = DGMakeRect(columns.front(), rows.front(),
                                             static_cast<uint64_t>(columns.back() - columns.front() + 1),
                                             static_cast<uint64_t>(rows.back() - rows.front() + 1));
        const DGRect_st read = DGIntersectionRect(sampled, extent);
        if (!DGRectIsEmpty(read)) {
            auto processor = GetScaledPixelsProcessor::initWithArea(area, destPtr, destRowBytes, columns.data(), rows.data());
            source->processConstPixelsInArea(read, processor.get());
        }
    }
    if (padValue == nullptr)
        return;
    if (DGRectIsEmpty(sampledInside)) {
        fill_rect(area, dest, destRowBytes, area, padValue, p);
        return;
    }
    for (const DGRect_st& band : dg::detail::padBands(area, sampledInside))
        fill_rect(area, dest, destRowBytes, band, padValue, p);
}

void DGGetFloatPixels(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes, DGRGBAf_t padValue)
{
    if (source == nullptr || destPtr == nullptr || DGRectIsEmpty(area)
        || !dg::detail::rowsFitStride(area.size.width, area.size.height, sizeof(DGRGBAf_t), destRowBytes))
        return;
    const uint32_t p = pixelAccessSize(source, area, destPtr, destRowBytes);
    if (p == 0)
        return;
    auto* dest = static_cast<uint8_t*>(destPtr);
    const int format = pixelAccessFloatFormat(source->format());
    if (format == kDGFormatRGBAf) {
        pixelAccessPaddedRead(source, area, dest, destRowBytes, &padValue, p);
        return;
    }
    const dg::PixelConverterFn convert = dg::toFloatConverterForFormat(format);
    if (convert == nullptr) // no converter: the caller's buffer stays as it was
        return;
    pixelAccessPaddedRead(source, area, dest, destRowBytes, kDGZeroPixel, p);
    convert(area.size.width, area.size.height, dest, destRowBytes, dest, destRowBytes);
}

void DGSetFloatPixels(DGPixelSource* source, DGRect_st area, void* srcPtr, int64_t srcRowBytes)
{
    auto* target = dynamic_cast<DGMutablePixelSource*>(source);
    if (target == nullptr || srcPtr == nullptr || DGRectIsEmpty(area)
        || !dg::detail::rowsFitStride(area.size.width, area.size.height, sizeof(DGRGBAf_t), srcRowBytes))
        return;
    if (pixelAccessSize(source, area, srcPtr, srcRowBytes) == 0)
        return;
    const int format = pixelAccessFloatFormat(source->format());
    if (format != kDGFormatRGBAf) {
        const dg::PixelConverterFn convert = dg::fromFloatConverterForFormat(format);
        if (convert == nullptr) // no converter: neither the buffer nor the source changes
            return;
        convert(area.size.width, area.size.height, srcPtr, srcRowBytes, srcPtr, srcRowBytes);
    }
    auto processor = DGSetPixelsProcessor::initWithArea(area, srcPtr, srcRowBytes);
    target->processPixelsInArea(area, processor.get());
}
