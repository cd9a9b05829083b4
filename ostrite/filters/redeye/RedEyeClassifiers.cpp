// Window records, the chromaticity classifier, the neighbour counter and the
// colour tests shared by the first generation and the markers.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

namespace redeye::detail {

namespace {

// Supplies the colour decisions that the repair code builds on, without any state between calls. A
// window has to pass isUsableWindow before Window16 wraps it, because the constructor does pointer
// arithmetic on the base untested. Colours are then judged either by their place in the
// chromaticity plane, which ignores brightness, or by differences between components, which do
// not. Marks gathered in a byte map are weighed by countRedNeighbors, and writeRgb turns computed
// fractions back into 16-bit components.
constexpr intptr_t kLargestSize = INT32_MAX;

/// y = a·x + c in the chromaticity plane (x = r/s, y = g/s).
struct Line {
    double a;
    double c;
};

/// A red region: above every line of `above`, below every line of `below`.
struct RedRegion {
    std::span<const Line> above;
    std::span<const Line> below;
};

constexpr Line kAboveMinus1[] = { { -0.92, 0.56 } };
constexpr Line kBelowMinus1[] = {
    { 1.8636018957346048, -0.32812423706161353 },
    { 0.9210316915900656, -0.005208168253531277 },
    { -0.24, 0.45 },
};
constexpr Line kAbove0[] = { { -0.9256256031986769, 0.5685873007979458 } };
constexpr Line kBelow0[] = {
    { 1.8636018957346048, -0.32812423706161353 },
    { 0.9210316915900656, -0.005208168253531277 },
    { -0.25806668609996053, 0.44171256443258455 },
};
constexpr Line kAbove1[] = { { -1.19423, 0.618205 } };
constexpr Line kBelow1[] = {
    { 0.04348237584673087, 0.25582502860967243 },
    { -0.06977349648528963, 0.3005101330382711 },
    { -0.344823149056634, 0.4217085620466132 },
    { -0.051940341907264646, 0.27444327913541766 },
    { -0.5555716803151238, 0.5692438830724575 },
    { -0.09868655250721102, 0.2797683193702812 },
};
constexpr Line kAbove2[] = {
    { -0.35697441869184443, 0.3188798364304161 },
    { -0.9603923814450129, 0.5776562331750753 },
};
constexpr Line kBelow2[] = {
    { -0.04853902867597721, 0.2853260786642028 },
    { -0.40908319905012197, 0.440718813374608 },
    { -0.17910551672282635, 0.33075291477066954 },
    { -0.5200208978616996, 0.5182485333432831 },
    { 0.43999552205388415, -0.035463977237106856 },
    { -0.2714304753442913, 0.3939328348645046 },
};

/// Regions of modes -1, 0, 1 and 2.
constexpr RedRegion kRedRegions[] = {
    { kAboveMinus1, kBelowMinus1 },
    { kAbove0, kBelow0 },
    { kAbove1, kBelow1 },
    { kAbove2, kBelow2 },
};

} // namespace

bool isUsableWindow(const redeyeImageRef* image) noexcept
{
    // The null test has to come first. With both sizes at most INT32_MAX, their product fits 64
    // bits and a map side of 2·(size/2) + 1 still fits an int.
    return image && image->base && image->width > 0 && image->height > 0
        && image->width <= kLargestSize && image->height <= kLargestSize && image->rowStride > 0
        && image->pixelStride > 0;
}

Window16::Window16(const redeyeImageRef& image) noexcept
    : red0(static_cast<uint16_t*>(image.base) + image.channelOffset + (image.alphaFirst ? 1 : 0))
    , rowStride(image.rowStride)
    , pixelStride(image.pixelStride)
    , width(image.width)
    , height(image.height)
{
}

void writeRgb(uint16_t* red, double r, double g, double b) noexcept
{
    // Rounding comes before clamping: 0.5 becomes 32768, a negative value 0 and anything above 1
    // becomes 65535.
    auto component
        = [](double v) { return uint16_t(std::clamp(std::lround(65535.0 * v), 0L, 65535L)); };
    paint(red, component(r), component(g), component(b));
}

int pixel_is_red(int mode, float r, float g, float b) noexcept
{
    if (mode < -1 || mode > 2)
        return 0;
    float s = r + g + b;
    // Black has no chromaticity and would divide by zero, so it counts as not red.
    if (s == 0)
        return 0;
    // Dividing by the sum removes brightness: (0.6, 0.2, 0.2) and (0.3, 0.1, 0.1) both land at
    // about x = 0.6, y = 0.2, which is red in mode 1. Grey lands at (1/3, 1/3) and fails that
    // mode's first upper line.
    double x = r / s;
    double y = g / s;
    const RedRegion& region = kRedRegions[mode + 1];
    // The comparisons are strict, so a point on a line is outside, and their negated form also
    // rejects NaN.
    for (const Line& line : region.above)
        if (!(y > line.a * x + line.c))
            return 0;
    for (const Line& line : region.below)
        if (!(y < line.a * x + line.c))
            return 0;
    return 1;
}

int countRedNeighbors(const uint8_t* map, int width, int height, int row, int column) noexcept
{
    // The first row and column and the last two of each count as having no neighbours: with a
    // height of 9, rows 1 to 6 are examined.
    if (row < 1 || column < 1 || row >= height - 2 || column >= width - 2)
        return 0;
    auto set = [&](int dy, int dx) {
        return map[intptr_t(row + dy) * width + (column + dx)] != 0 ? 1 : 0;
    };
    int edges = set(0, 1) + set(-1, 0) + set(0, -1) + set(1, 0);
    int corners = set(-1, -1) + set(-1, 1) + set(1, -1) + set(1, 1);
    // Edge neighbours weigh twice as much as corners, so the result runs from 0 to 12. The pixel
    // itself is not counted.
    return 2 * edges + corners;
}

double flatness(const Rgb& c) noexcept
{
    double r = c.r, g = c.g, b = c.b;
    double norm = std::sqrt(r * r + g * g + b * b);
    // For non-negative components this runs from 1 for a single pure component to √3, about 1.732,
    // for grey. Black gives 0 and so fails isSkin.
    return norm > 0 ? (r + g + b) / norm : 0.0;
}

namespace {

/// |r + b - 2g|: how far the colour leans from the green-magenta axis.
double tilt(const Rgb& c) noexcept { return std::fabs(double(c.r) + c.b - 2.0 * c.g); }

bool isSkinTone(const Rgb& c) noexcept
{
    double t = tilt(c);
    // A small tilt passes by itself; a larger one needs red clearly above green.
    return (t < 0.352941 && c.r > c.g + 0.196078) || t < 0.15;
}

bool isSkinGreen(const Rgb& c) noexcept { return 0.27451 < c.g && c.g < 0.921569; }

} // namespace

bool isSkin(const Rgb& c) noexcept
{
    // (0.8, 0.6, 0.5) passes with a flatness of about 1.70 and a tilt of 0.1, while (0.8, 0.3,
    // 0.3) fails with a flatness of about 1.55.
    return flatness(c) >= 1.6820508 && isSkinTone(c) && isSkinGreen(c);
}

// The margin is an absolute difference, so a very dark pure red such as (0.05, 0, 0) does not
// count.
bool isReddish(const Rgb& c) noexcept { return c.r > c.g + 0.0784314; }

bool isNeutral(const Rgb& c) noexcept { return tilt(c) < 0.15; }

bool isEyeGreen(const Rgb& c) noexcept { return 0.392157 < c.g && c.g < 0.960784; }

bool isEyeReddish(const Rgb& c) noexcept { return c.r > c.g + 0.0705882; }

} // namespace redeye::detail
