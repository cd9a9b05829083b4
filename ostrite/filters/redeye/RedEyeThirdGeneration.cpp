// Third-generation repair: the redness of every pixel, the reach of the
// red area connected to the reddest pixel of the central third, and the
// correction of every pixel whose reach clears the border's level. Integer
// arithmetic on two zero-filled 16-bit work grids of the window's size.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/repair/CGrNavigator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace redeye::detail {

namespace {

using Grid16 = CGrNavigatorT<uint16_t>;
using Pixels16 = CGrNavigatorT<uint16_t, 4>;

/// The reach level at or above which red touching the border means the
/// area is not an eye.
constexpr uint32_t kBorderLimit = 4097;
constexpr int kMaxPasses = 8;

struct Seed {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t redness = 0;
};

/// A = (r × 1024) / (m + 1024) where red exceeds m = max((g + b) / 2, g), else 0.
void measureRedness(const Pixels16& window, const Grid16& a)
{
    for (uint32_t y = 0; y < window.height; ++y) {
        const uint16_t* p = window.RowT(y);
        uint16_t* out = a.RowT(y);
        for (uint32_t x = 0; x < window.width; ++x, p += 4) {
            uint32_t r = p[0], g = p[1], b = p[2];
            uint32_t m = std::max((g + b) >> 1, g);
            if (r > m)
                out[x] = uint16_t((r * 1024u) / (m + 1024u));
        }
    }
}

/// The first position of the largest redness in the central third.
Seed findSeed(const Grid16& a)
{
    Seed seed;
    uint32_t w = a.width, h = a.height;
    for (uint32_t y = h / 3; y < (2 * uint64_t(h)) / 3; ++y) {
        const uint16_t* row = a.RowT(y);
        for (uint32_t x = w / 3; x < (2 * uint64_t(w)) / 3; ++x) {
            if (row[x] > seed.redness)
                seed = { x, y, row[x] };
        }
    }
    return seed;
}

/// B from the seed outward: along the seed row, then up and down every column.
void firstReach(const Grid16& a, const Grid16& b, const Seed& seed)
{
    uint32_t w = a.width, h = a.height;
    const uint16_t* aRow = a.RowT(seed.y);
    uint16_t* bRow = b.RowT(seed.y);
    uint16_t level = uint16_t(seed.redness);
    for (int64_t x = seed.x; x >= 0; --x) {
        level = std::min(level, aRow[x]);
        bRow[x] = level;
    }
    level = uint16_t(seed.redness);
    for (uint32_t x = seed.x + 1; x < w; ++x) {
        level = std::min(level, aRow[x]);
        bRow[x] = level;
    }
    auto follow = [&](uint32_t y, uint32_t from) {
        const uint16_t* ar = a.RowT(y);
        const uint16_t* prev = b.RowT(from);
        uint16_t* br = b.RowT(y);
        for (uint32_t x = 0; x < w; ++x)
            br[x] = std::min(ar[x], prev[x]);
    };
    for (int64_t y = int64_t(seed.y) - 1; y >= 0; --y)
        follow(uint32_t(y), uint32_t(y + 1));
    for (uint32_t y = seed.y + 1; y < h; ++y)
        follow(y, y - 1);
}

/// Raises b[x] to min(a[x], from[x]) where that is larger; how many it raised.
int64_t raiseFrom(const uint16_t* a, uint16_t* b, const uint16_t* from, uint32_t n)
{
    int64_t raised = 0;
    for (uint32_t x = 0; x < n; ++x) {
        uint16_t v = std::min(a[x], from[x]);
        if (v > b[x]) {
            b[x] = v;
            ++raised;
        }
    }
    return raised;
}

/// One pass of propagation: along each row both ways, then down, then up.
int64_t propagate(const Grid16& a, const Grid16& b)
{
    uint32_t w = a.width, h = a.height;
    int64_t raised = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* ar = a.RowT(y);
        uint16_t* br = b.RowT(y);
        for (uint32_t x = 1; x < w; ++x) {
            uint16_t v = std::min(ar[x], br[x - 1]);
            if (v > br[x]) {
                br[x] = v;
                ++raised;
            }
        }
        for (int64_t x = int64_t(w) - 2; x >= 0; --x) {
            uint16_t v = std::min(ar[x], br[x + 1]);
            if (v > br[x]) {
                br[x] = v;
                ++raised;
            }
        }
    }
    for (uint32_t y = 1; y < h; ++y)
        raised += raiseFrom(a.RowT(y), b.RowT(y), b.RowT(y - 1), w);
    for (int64_t y = int64_t(h) - 2; y >= 0; --y)
        raised += raiseFrom(a.RowT(uint32_t(y)), b.RowT(uint32_t(y)), b.RowT(uint32_t(y + 1)), w);
    return raised;
}

/// The largest reach on the window's border.
uint32_t borderLevel(const Grid16& b)
{
    uint32_t w = b.width, h = b.height;
    uint32_t level = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* row = b.RowT(y);
        if (y == 0 || y == h - 1) {
            level = std::max<uint32_t>(level, *std::max_element(row, row + w));
        } else {
            level = std::max<uint32_t>(level, std::max(row[0], row[w - 1]));
        }
    }
    return level;
}

/// What the strength makes of the threshold: the gain from redness above
/// the threshold to the correction amount, and the weight of green and blue.
struct Correction {
    uint32_t threshold = 2;
    uint32_t gain = 0;
    uint32_t colourWeight = 0;
};

Correction correctionFor(uint32_t threshold, DGFloat strength)
{
    DGFloat k = 1 - strength;
    DGFloat f;
    uint32_t q;
    if (!(k > 0.01)) {
        f = threshold * 0.01;
        q = 1310;
    } else if (k < 1) {
        f = threshold * k;
        q = uint32_t(std::min<DGFloat>(std::trunc(k * 131072), 65536));
    } else {
        f = threshold;
        q = 65536;
    }
    return { threshold, uint32_t(std::trunc(16777216 / f)), 65536 - q };
}

/// Moves v toward the mean of itself and its normalised cube, by weight w (of 65536).
uint32_t darken(uint32_t v, uint32_t w)
{
    uint32_t cube = (((v * v) >> 16) * v) >> 16;
    uint32_t target = (cube + v) >> 1;
    return v - (((v - target) * w) >> 16);
}

void correct(const Pixels16& window, const Grid16& a, const Grid16& b, const Correction& c)
{
    for (uint32_t y = 0; y < window.height; ++y) {
        uint16_t* p = window.RowT(y);
        const uint16_t* ar = a.RowT(y);
        const uint16_t* br = b.RowT(y);
        for (uint32_t x = 0; x < window.width; ++x, p += 4) {
            if (br[x] <= c.threshold)
                continue;
            uint64_t wide = (uint64_t(ar[x] - c.threshold) * c.gain) >> 8;
            uint32_t amount = uint32_t(std::min<uint64_t>(wide, 65535));
            uint32_t r = p[0], g = p[1], bl = p[2];
            if (c.colourWeight != 0) {
                uint32_t w = (amount * c.colourWeight) >> 16;
                g = darken(g, w);
                bl = darken(bl, w);
            }
            uint32_t floor = std::max((bl + g) >> 1, g);
            r -= ((r - floor) * amount) >> 16;
            p[0] = uint16_t(r);
            p[1] = uint16_t(g);
            p[2] = uint16_t(bl);
        }
    }
}

} // namespace

void fixRedeyeNearPoint3In(CMemEnv& env, const redeyeImageRef* image, DGFloat strength) noexcept
{
    if (!isUsableWindow(image) || image->rowStride > INT32_MAX / 2)
        return;
    Window16 pixels(*image);
    uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
    Pixels16 window(pixels.red0, int32_t(2 * image->rowStride), Pixels16::kPixelBytes, w, h);
    Grid16 a(&env, w, h, 2, 1, true, 32);
    Grid16 b(&env, w, h, 2, 1, true, 32);
    if (!window.Valid() || !a.Valid() || !b.Valid())
        return;

    measureRedness(window, a);
    Seed seed = findSeed(a);
    if (seed.redness == 0)
        return;
    firstReach(a, b, seed);
    int64_t enough = int64_t(w) * int64_t(h) / 128;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (propagate(a, b) < enough)
            break;
    }
    uint32_t level = borderLevel(b);
    if (level >= kBorderLimit)
        return;
    correct(window, a, b, correctionFor(std::max<uint32_t>(level, 2), strength));
}

} // namespace redeye::detail

extern "C" {

void fixRedeyeNearPoint3(const redeyeImageRef* image, DGFloat strength)
{
    fixRedeyeNearPoint3_(image, strength);
}

void fixRedeyeNearPoint3_(const redeyeImageRef* image, DGFloat strength)
{
    CMemEnv env;
    redeye::detail::fixRedeyeNearPoint3In(env, image, strength);
}

void fixRedeyeNearPoint3f(const redeyeImageRef* image, DGFloat strength)
{
    fixRedeyeNearPoint3f_(image, strength);
}

void fixRedeyeNearPoint3f_(const redeyeImageRef* image, DGFloat)
{
    if (!redeye::detail::isUsableWindow(image))
        return;
    float* first
        = static_cast<float*>(image->base) + image->channelOffset + (image->alphaFirst ? 1 : 0);
    for (intptr_t y = 0; y < image->height; ++y) {
        float* p = first + y * image->rowStride;
        for (intptr_t x = 0; x < image->width; ++x, p += 4)
            p[0] = std::min(p[1], (p[1] + p[2]) * 0.5f);
    }
}

} // extern "C"
