// Rasterising a stroke into an 8-bit mask: plain stamping (stamp images, or
// the analytic stamp where pressure changed the radius or the image would be
// too large) and stamping through a per-stamp processor.

#include "ostrite/filters/retouch/DGBrushStamping.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The stamp opacity as 256ths (256 at full opacity), limited to 0...256.
int64_t opacity256(double opacity)
{
    return std::clamp<int64_t>(dgretouch::truncToInt64(256.0 * finiteOr(opacity, 0)), 0, 256);
}

// The stamp square of a stamp: side × side pixels centred on the stamp.
DGRect_st stampSquare(const DGBrushStamp& stamp, int64_t Rk, uint64_t side)
{
    return DGMakeRect(stamp.x - Rk, stamp.y - Rk, side, side);
}

// The mask byte of pixel (x, y): mask rows run from the top row down.
uint8_t* maskByte(DGRect_st M, uint8_t* maskPtr, int64_t rowBytes, int64_t x, int64_t y)
{
    return maskPtr + (DGRectMaxY(M) - 1 - y) * rowBytes + (x - M.origin.x);
}

// Where the stamp rule of this file starts: the mask, its scale and the
// skipped stamps. Answers false when nothing can be drawn at all.
bool usableMask(const std::vector<DGBrushPoint>& points, const uint8_t* maskPtr, DGFloat scale)
{
    return !points.empty() && maskPtr && std::isfinite(scale) && scale > 0;
}

// Visits the stamps after `startIndex` (all for a negative one) and reports
// the last stamp's index when at least one was visited.
void forEachStampToDraw(const std::vector<DGBrushPoint>& points,
    const DGBrushStampPlacement& placement, int64_t startIndex, int64_t* lastStampedIndex,
    const std::function<void(const DGBrushStamp&)>& draw)
{
    int64_t index = -1;
    uint64_t drawn = 0;
    DGForEachBrushStamp(points, placement, [&](const DGBrushStamp& stamp) {
        ++index;
        if (startIndex >= 0 && index <= startIndex)
            return;
        ++drawn;
        draw(stamp);
    });
    if (drawn > 0 && lastStampedIndex)
        *lastStampedIndex = index;
}

} // namespace

void DGBrushStroke::rasterizeToMask(DGRect_st M, uint8_t* maskPtr, int64_t B, DGFloat scale,
    bool close, int64_t startIndex, int64_t* lastStampedIndex, int32_t pressureMode,
    bool legacySpacing) const
{
    if (!usableMask(points_, maskPtr, scale))
        return;
    const double softness = finiteOr(softness_, 0);
    const double S0 = std::floor(radius_ * scale + 0.5);
    const DGBrushStampPlacement placement { scale, radius_, softness, 1.0, close, pressureMode,
        legacySpacing };

    forEachStampToDraw(
        points_, placement, startIndex, lastStampedIndex, [&](const DGBrushStamp& stamp) {
            const double rk = std::min(std::floor(stamp.radius + 0.5), kDGMaxStampRadius);
            if (!(rk > 0))
                return;
            const int64_t Rk = dgretouch::truncToInt64(rk);
            const uint64_t side = uint64_t(2 * Rk + 1);
            const DGRect_st square = stampSquare(stamp, Rk, side);
            const DGRect_st C = DGIntersectionRect(M, square);
            if (DGRectIsEmpty(C))
                return;
            const bool imageWanted = S0 == stamp.radius;
            if (imageWanted) {
                if (DGStampImage image = getCachedBrush(side, stamp.softness)) {
                    const int64_t A = opacity256(stamp.opacity);
                    for (int64_t y = DGRectMaxY(C) - 1; y >= C.origin.y; --y) {
                        uint8_t* row = maskByte(M, maskPtr, B, C.origin.x, y);
                        const uint8_t* brush = image->data()
                            + uint64_t(square.origin.y + int64_t(side) - 1 - y) * side
                            + uint64_t(C.origin.x - square.origin.x);
                        for (uint64_t i = 0; i < C.size.width; ++i) {
                            const int64_t v = row[i];
                            if (A > v)
                                row[i] = static_cast<uint8_t>(v + (((A - v) * brush[i]) >> 8));
                        }
                    }
                    return;
                }
            }
            if (imageWanted || stamp.radius > 1) {
                DGStampAnalytically(M, maskPtr, B, C, double(stamp.x) + 0.5, double(stamp.y) + 0.5,
                    stamp.radius, stamp.softness, std::clamp(finiteOr(stamp.opacity, 0), 0.0, 1.0));
            }
        });
}

void DGBrushStroke::rasterizeToMask(DGRect_st maskRect, uint8_t* maskPtr, int64_t maskPtrRowBytes,
    DGFloat scale, bool close, int64_t startIndex, int64_t* lastStampedIndex,
    int32_t pressureMode) const
{
    rasterizeToMask(maskRect, maskPtr, maskPtrRowBytes, scale, close, startIndex, lastStampedIndex,
        pressureMode, false);
}

void DGBrushStroke::rasterizeToMaskWithProcessor(DGPerBrushStampProcessor* processor, DGRect_st M,
    uint8_t* maskPtr, int64_t B, DGFloat scale, bool close, int64_t startIndex,
    int64_t* lastStampedIndex) const
{
    if (!processor || !usableMask(points_, maskPtr, scale))
        return;
    const double softness = finiteOr(softness_, 0);
    const double S0 = std::floor(radius_ * scale + 0.5);
    const DGBrushStampPlacement placement { scale, radius_, softness, 1.0, close,
        kDGBrushStrokePressureModeOpacity, false };

    // One stamp image and one work buffer serve every stamp; both are made
    // with the first stamp left to draw.
    const double rr = std::min(std::floor(S0 + 0.5), kDGMaxStampRadius);
    const uint64_t side = rr >= 0 ? uint64_t(2 * dgretouch::truncToInt64(rr) + 1) : 0;
    const int64_t workRowBytes = int64_t(dgretouch::roundUp(side, 8));
    DGStampImage image;
    std::vector<uint8_t> work;
    bool prepared = false;

    forEachStampToDraw(
        points_, placement, startIndex, lastStampedIndex, [&](const DGBrushStamp& stamp) {
            if (!prepared) {
                prepared = true;
                image = getCachedBrush(side, softness);
                if (image)
                    work.assign(side * uint64_t(workRowBytes), 0);
            }
            if (!image) // no stamp image for this size: nothing to hand the processor
                return;
            const int64_t Rk = dgretouch::truncToInt64(
                std::min(std::floor(stamp.radius + 0.5), kDGMaxStampRadius));
            const DGRect_st square = stampSquare(stamp, Rk, side);
            const DGRect_st C = DGIntersectionRect(M, square);
            if (DGRectIsEmpty(C))
                return;
            const size_t workSize = side * uint64_t(workRowBytes);
            work.assign(workSize, 0);
            processor->processStamp({ double(stamp.x), double(stamp.y) }, DGFloat(Rk),
                stamp.softness, square, image->data(), int64_t(side), work, workRowBytes);
            if (work.size() < workSize)
                work.resize(workSize, 0);
            const bool full = stamp.opacity == 1;
            const int64_t A = opacity256(stamp.opacity);
            for (int64_t y = DGRectMaxY(C) - 1; y >= C.origin.y; --y) {
                uint8_t* row = maskByte(M, maskPtr, B, C.origin.x, y);
                const uint64_t squareRow = uint64_t(square.origin.y + int64_t(side) - 1 - y);
                const uint64_t column = uint64_t(C.origin.x - square.origin.x);
                const uint8_t* brush = image->data() + squareRow * side + column;
                const uint8_t* value = work.data() + squareRow * uint64_t(workRowBytes) + column;
                for (uint64_t i = 0; i < C.size.width; ++i) {
                    const int64_t v = row[i], d = value[i], b = brush[i];
                    if (d <= v)
                        continue;
                    row[i] = static_cast<uint8_t>(
                        full ? v + (((d - v) * b) >> 8) : v + (((d - v) * A * b) >> 16));
                }
            }
        });
}
