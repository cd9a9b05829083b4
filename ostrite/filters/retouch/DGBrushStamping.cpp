// Stamp placement along a stroke, the cached stamp image and the analytic stamp.

#include "ostrite/filters/retouch/DGBrushStamping.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Turns a stroke's points into stamps and stamps into coverage bytes. DGForEachBrushStamp walks
// the path and hands each stamp to a callback; calc_brush_items_for_stamping gathers the same
// stamps in a list. The image builder behind getCachedBrush and DGStampAnalytically both evaluate
// DGBrushFalloff at pixel centres, so the two ways of drawing share one profile. The last image
// built is kept between calls under s_brushMutex.
std::mutex s_brushMutex;
CachedBrush s_cachedBrush;

// getCachedBrush has already limited n to 1..kDGMaxStampImageDiameter, so n * n cannot overflow
// and 2 / n is defined. With n = 4 and softness 0, f is 0.5, R 2 and inner 1: the four middle
// pixels (d = 0.71) get 255, the corners (d = 2.12) 0 and the other edge pixels (d = 1.58) 96.
DGStampImage buildStampImage(uint64_t n, double softness)
{
    auto image = std::make_shared<std::vector<uint8_t>>(n * n);
    const double minimum = 2.0 / double(n);
    const double f = softness > minimum ? softness : minimum; // a fade at least one pixel wide
    const double R = double(n) / 2.0;
    const double inner = (1.0 - f) * R;
    uint8_t* row = image->data();
    for (uint64_t j = 0; j < n; ++j, row += n) {
        const double dy = double(j) + 0.5 - R;
        for (uint64_t i = 0; i < n; ++i) {
            const double dx = double(i) + 0.5 - R;
            const double d = std::sqrt(dx * dx + dy * dy);
            row[i] = static_cast<uint8_t>(255.0 * DGBrushFalloff(d, inner, R));
        }
    }
    return image;
}

} // namespace

double DGBrushFalloff(double distance, double inner, double radius) noexcept
{
    if (distance > radius)
        return 0;
    if (distance <= inner)
        return 1;
    const double t = (distance - inner) / (radius - inner);
    return 1.0 - (3.0 * t * t - 2.0 * t * t * t);
}

DGStampImage getCachedBrush(uint64_t diameter, DGFloat softness)
{
    if (diameter == 0 || diameter > kDGMaxStampImageDiameter)
        return nullptr;
    // Held through the build, so a second thread asking for the same image waits and then finds it
    // cached instead of building it again.
    std::lock_guard<std::mutex> lock(s_brushMutex);
    if (s_cachedBrush.image && s_cachedBrush.diameter == diameter
        && s_cachedBrush.softness == softness)
        return s_cachedBrush.image;
    // Replacing the entry drops only the cache's own reference; callers still holding the previous
    // image keep it alive.
    s_cachedBrush = { diameter, softness, buildStampImage(diameter, softness) };
    return s_cachedBrush.image;
}

// Steps from the last accepted position toward each point, about a pixel at a time along the
// longer axis. An accepted step moves ax and ay at once, and the rest of the segment interpolates
// from there with the same n. Radius 16 and softness 1 give a spacing of 4, so a line from x = 0
// to 10 is stamped at 0, 4 and 8; the end, 2 further on, needs `close`.
uint64_t DGForEachBrushStamp(const std::vector<DGBrushPoint>& points,
    const DGBrushStampPlacement& placement, const std::function<void(const DGBrushStamp&)>& visit)
{
    if (points.empty())
        return 0;
    const double s = placement.scale;
    const double r = placement.radius;
    const double f = placement.softness;
    const size_t N = points.size();
    double ax = points[0].x, ay = points[0].y; // the last accepted position
    bool emitted = false;
    int64_t ex = 0, ey = 0; // the last emitted scaled position
    double q = points[0].pressure; // the previous point's pressure
    uint64_t count = 0;

    for (size_t i = 0; i < N; ++i) {
        const double x = points[i].x, y = points[i].y, p = points[i].pressure;
        const bool last = i + 1 == N;
        uint64_t n = 1;
        if (i > 0) {
            // A point that has not left the last accepted position gets no steps, yet its pressure
            // still goes into q for the next segment. The last point gets one step regardless, or
            // `close` could not act on it.
            n = std::max(
                dgretouch::toSize(std::fabs(ax - x)), dgretouch::toSize(std::fabs(ay - y)));
            if (last && n == 0)
                n = 1;
        }
        for (uint64_t k = 0; k < n; ++k) {
            const double t = double(k + 1) / double(n);
            const double pressure = i == 0 ? p : q - (q - p) * t;
            double cx = x, cy = y;
            if (i > 0) {
                const double tc = std::clamp(t, 0.0, 1.0);
                cx = ax - (ax - x) * tc;
                cy = ay - (ay - y) * tc;
            }
            // Halves round upward on both sides of zero: 2.5 gives 3, -2.5 gives -2.
            const double rx = std::floor(cx + 0.5), ry = std::floor(cy + 0.5);
            double rPrime
                = placement.pressureMode == kDGBrushStrokePressureModeRadius ? pressure * r : r;
            rPrime = std::min(rPrime, kDGMaxStampRadius);
            const double R = std::floor(rPrime + 0.5);
            // The lower bound of 1 keeps small or hard brushes advancing by at least a pixel. For
            // R = 20 and f = 0.5 the spacing is 4.5 with legacySpacing and 3 without.
            const double spacing = placement.legacySpacing
                ? std::max(0.45 * R * f, 1.0)
                : std::max(0.25 * R * (0.8 * f + 0.2), 1.0);
            const bool accepted = i == 0 || (last && k + 1 == n && placement.close)
                || (rx - ax) * (rx - ax) + (ry - ay) * (ry - ay) >= spacing * spacing;
            if (!accepted)
                continue;
            const double opacity = placement.pressureMode == kDGBrushStrokePressureModeOpacity
                ? pressure * placement.opacity
                : placement.opacity;
            if (s == 1) {
                visit({ dgretouch::truncToInt64(rx), dgretouch::truncToInt64(ry), R, f, opacity });
                ++count;
            } else {
                const int64_t fx = dgretouch::floorToInt64(s * rx),
                              fy = dgretouch::floorToInt64(s * ry);
                // Scales the unrounded radius to avoid rounding twice: 2.4 at scale 2 gives 5,
                // where doubling the rounded 2 would give 4.
                const double SR = std::floor(s * rPrime + 0.5);
                // When scaled down, neighbouring positions can share a pixel: at scale 0.25, x = 8
                // and x = 10 both land on 2, and the repeat is dropped.
                if (SR > 0 && (!emitted || fx != ex || fy != ey)) {
                    visit({ dgretouch::truncToInt64(s * rx), dgretouch::truncToInt64(s * ry), SR, f,
                        opacity });
                    ++count;
                    emitted = true;
                    ex = fx;
                    ey = fy;
                }
            }
            // Advances even when the scaled stamp was dropped, so the same positions are accepted
            // whatever the scale.
            ax = rx;
            ay = ry;
        }
        q = p;
    }
    return count;
}

std::vector<DGBrushStamp> calc_brush_items_for_stamping(
    const std::vector<DGBrushPoint>& points, const DGBrushStampPlacement& placement)
{
    std::vector<DGBrushStamp> stamps;
    stamps.reserve(points.size());
    DGForEachBrushStamp(
        points, placement, [&](const DGBrushStamp& stamp) { stamps.push_back(stamp); });
    return stamps;
}

void DGStampAnalytically(DGRect_st maskRect, uint8_t* maskPtr, int64_t maskRowBytes, DGRect_st area,
    double cx, double cy, double radius, double softness, double opacity)
{
    // No least fade width applies here, unlike in buildStampImage: softness 0 gives a hard edge.
    const double inner = (1.0 - softness) * radius;
    const int64_t top = DGRectMaxY(area);
    for (int64_t y = top - 1; y >= area.origin.y; --y) {
        // Flips y for the buffer: in a mask with origin y 10 and height 5, y = 14 is row 0 and y =
        // 10 is row 4.
        uint8_t* row = maskPtr + (DGRectMaxY(maskRect) - 1 - y) * maskRowBytes
            + (area.origin.x - maskRect.origin.x);
        const double dy = double(y) + 0.5 - cy;
        for (uint64_t i = 0; i < area.size.width; ++i) {
            const double dx = double(area.origin.x + int64_t(i)) + 0.5 - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > radius)
                continue;
            const double w = DGBrushFalloff(d, inner, radius);
            if (w == 0)
                continue;
            double m = row[i] / 255.0;
            // Full opacity closes a share w of the gap to 1, so overlaps keep building up: m = 0.5
            // and w = 0.5 give 0.75. Lower opacities close the gap to `opacity` instead and skip
            // pixels already there: m = 0.2, opacity 0.6 and w = 0.5 give 0.4.
            if (opacity == 1)
                m = 1.0 - (1.0 - w) * (1.0 - m);
            else if (opacity > m)
                m = m + w * (opacity - m);
            else
                continue;
            row[i] = static_cast<uint8_t>(255.0 * m);
        }
    }
}

void DGTestBrushStampProcessor::processStamp(fnd::Point, DGFloat, DGFloat, DGRect_st brushBounds,
    const uint8_t* brushPtr, int64_t brushPtrRowBytes, std::vector<uint8_t>& destData,
    int64_t destDataRowBytes)
{
    for (uint64_t j = 0; j < brushBounds.size.height; ++j) {
        const size_t offset = size_t(j) * size_t(destDataRowBytes);
        // The first row that would overrun destData ends the copy, with earlier rows kept.
        // brushPtr carries no length, so it must cover all of brushBounds.
        if (offset + brushBounds.size.width > destData.size())
            return;
        std::memcpy(
            destData.data() + offset, brushPtr + j * brushPtrRowBytes, brushBounds.size.width);
    }
}

FND_DEFINE_CLASS(DGTestBrushStampProcessor)
