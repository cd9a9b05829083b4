// Source search (the smoothest window) and the dab mask.

#include "ostrite/repair/CAutoFix.hpp"
#include "ostrite/repair/CGaussian.hpp"
#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// Finds the window of a picture with the least detail, and paints soft round dabs into masks. The
// search works on 8-bit samples: other formats are first reduced to an 8-bit grid, then a median,
// a roughness map and a Gaussian average give one score per window position, and the lowest wins.
// The dab painters share one bounds check, which must pass before they touch a pixel, and move
// each mask value towards full strength by an amount that falls from the centre to the rim. A
// search that cannot run reports it through found, if the caller passed one.
CPointT none(bool* found)
{
    if (found)
        *found = false;
    return {};
}

// The negated test sends NaN to 0 along with zero and negative values, and the upper test keeps
// the conversion in range: 0.5 becomes 128, and 1.0 would be 256 but is held at 255.
inline uint8_t to8(float v)
{
    const float s = v * 256;
    if (!(s > 0))
        return 0;
    return s >= 255.0f ? 255 : uint8_t(s);
}

// An 8-bit copy of the input (sample type S at byte offset `offset` of each
// pixel), then the 8-bit search with index 0.
template <typename S>
CPointT searchConverted(CMemEnv* env, const CGrNavigator& src, uint32_t offset, int w, int h, bool* found)
{
    // A pixel must be long enough to hold the sample at its offset, otherwise the loads below
    // would read past it.
    if (!env || !ViewHoldsBytes(src, offset + sizeof(S)))
        return none(found);
    CGrNavigator grid(env, src.width, src.height, 1, 1, true, 32);
    if (!grid.valid)
        return none(found);
    for (int y = 0; y < int(src.height); ++y)
        for (int x = 0; x < int(src.width); ++x) {
            const S v = LoadPx<S>(src.Pixel(x, y) + offset);
            uint8_t b;
            // Floats are scaled, 16-bit samples keep their high byte (0x1234 becomes 0x12), and
            // bytes pass unchanged.
            if constexpr (std::is_same_v<S, float>)
                b = to8(v);
            else if constexpr (std::is_same_v<S, uint16_t>)
                b = uint8_t(v >> 8);
            else
                b = v;
            grid.Row(y)[x] = b;
        }
    return CAutoFix::FindSmooth(env, CNav8(grid), w, h, 0, found);
}

// A gray input searches plane c when 0 < c < planes, else itself.
CGrNavigator planeFor(const CGrNavigator& src, unsigned c)
{
    // An index outside the planes is not an error; the input is then searched as it is.
    if (c != 0 && c < src.planes)
        return CGrNavigator(src, c, nullptr);
    return CGrNavigator(src);
}

} // namespace

// Returns the centre of the chosen window in the input's coordinates. The median and the Gaussian
// each produce a smaller grid than they read, so positions have to be shifted back at the end.
CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNav8& input, int w, int h, unsigned c, bool* found)
{
    if (c != 0 && c < input.planes)
        return FindSmooth(env, CNav8(CGrNavigator(input, c, nullptr)), w, h, 0, found);
    // Windows of at least 6 by 6 make the radius below at least 1, since 6 / 4 is 1.
    if (!env || !ViewHoldsBytes(input, 1) || w <= 5 || h <= 5)
        return none(found);
    const int r = std::min(std::min(w, h) / 4, int(kMaxMedianRadius));
    const int hw = w / 2, hh = h / 2;
    // The median takes r from each side and the Gaussian hw or hh more. A 200 by 100 input with a
    // 40 by 40 window has r = 10, a median grid of 180 by 80 and 140 by 40 scores. If no position
    // remains, the window does not fit.
    const int mw = int(input.width) - 2 * r, mh = int(input.height) - 2 * r;
    if (mw - 2 * hw <= 0 || mh - 2 * hh <= 0)
        return none(found);
    CGrNavigator medGrid(env, uint32_t(mw), uint32_t(mh), 1, 1, true, 32);
    CGrNavigator roughGrid(env, uint32_t(mw), uint32_t(mh), 2, 1, true, 32);
    CGrNavigator scoreGrid(env, uint32_t(mw - 2 * hw), uint32_t(mh - 2 * hh), 2, 1, true, 32);
    if (!medGrid.valid || !roughGrid.valid || !scoreGrid.valid)
        return none(found);
    const CNav8 med(medGrid);
    const CNav16 rough(roughGrid), score(scoreGrid);
    CMedian::CParms mp;
    mp.memEnv = env;
    mp.radius = float(r);
    if (CMedian::Median(mp, input, med, nullptr) != 0)
        return none(found);
    const uint32_t k = uint32_t(r);
    // Roughness is half the squared distance of a pixel from its local median, plus the squared
    // slope of the median times r / 4. With r = 4, a distance of 10 and slopes of 3 and 4 it is 50
    // + 25 = 75. The median grid starts r pixels into the input, hence the shifted read.
    for (int y = 0; y < mh; ++y) {
        const uint8_t* m = med.RowT(y);
        // Clamped so that the last row has a valid pointer, although its slope is not used.
        const uint8_t* below = med.RowT(std::min(y + 1, mh - 1));
        uint16_t* out = rough.RowT(y);
        for (int x = 0; x < mw; ++x) {
            const int d = int(GetPx<uint8_t>(input, x + r, y + r)) - m[x];
            uint32_t v = uint32_t(d * d) >> 1;
            // The last column and row have no next neighbour and count only the distance from the
            // median, at most 32512, which fits without a cap.
            if (x + 1 < mw && y + 1 < mh) {
                const int gx = int(m[x + 1]) - m[x], gy = int(below[x]) - m[x];
                v = std::min<uint32_t>(v + ((uint32_t(gx * gx + gy * gy) * k) >> 2), 65535);
            }
            out[x] = uint16_t(v);
        }
    }
    // Averages the roughness over the window's half sizes, so each score stands for a whole window
    // and not for a single pixel.
    CGaussian::CParms gp(env);
    gp.radiusX = float(hw);
    gp.radiusY = float(hh);
    gp.passes = 1;
    gp.scale = 65535;
    gp.dither = false;
    if (CGaussian::GaussianBlur(gp, rough, score) != 0)
        return none(found);
    // Only scores below 256 are taken, and the strict comparison keeps the first of equal scores
    // in row order. A true found means that the search ran, not that such a score turned up.
    uint32_t best = 256;
    CPointT at;
    for (int y = 0; y < int(score.height); ++y)
        for (int x = 0; x < int(score.width); ++x)
            if (score.RowT(y)[x] < best) {
                best = score.RowT(y)[x];
                at = { x, y };
            }
    if (found)
        *found = true;
    // Undoes both shrinkages: with r = 10 and hw = 20, score column 5 is input column 35.
    return { r + hw + at.x, r + hh + at.y };
}

CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNav16& src, int w, int h, unsigned c, bool* found)
{
    return searchConverted<uint16_t>(env, planeFor(src, c), 0, w, h, found);
}

CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNavF& src, int w, int h, unsigned c, bool* found)
{
    return searchConverted<float>(env, planeFor(src, c), 0, w, h, found);
}

// Unlike a plane index, a channel above 3 is refused, because it is used as an offset into the
// pixel.
CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNavARGB8& src, int w, int h, unsigned c, bool* found)
{
    if (c > 3)
        return none(found);
    return searchConverted<uint8_t>(env, src, c, w, h, found);
}

CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNavARGB16& src, int w, int h, unsigned c, bool* found)
{
    if (c > 3)
        return none(found);
    // The offset is in bytes, so channel 3 of a 16-bit pixel starts at byte 6.
    return searchConverted<uint16_t>(env, src, 2 * c, w, h, found);
}

CPointT CAutoFix::FindSmooth(CMemEnv* env, const CNavARGBF& src, int w, int h, unsigned c, bool* found)
{
    if (c > 3)
        return none(found);
    // Four bytes per channel put channel 3 at byte 12.
    return searchConverted<float>(env, src, 4 * c, w, h, found);
}

// ---- Dab mask

namespace {

// Limits the value before converting it, since a float outside the int range has no defined
// conversion; NaN gives lo.
inline int truncClamp(float v, int lo, int hi)
{
    if (!(v > float(lo)))
        return lo;
    if (!(v < float(hi)))
        return hi;
    return int(v);
}

// The rectangle a dab may touch; false when it touches nothing.
bool dabBounds(const CGrNavigator& mask, float cx, float cy, float r, int& x0, int& y0, int& x1, int& y1)
{
    if (!mask.valid || !(r > 0) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy))
        return false;
    // Within these limits the coordinates stay below 2^24, where a float still holds each whole
    // number, so stepping by one pixel works.
    if (std::fabs(cx) > 1e7f || std::fabs(cy) > 1e7f || r > 1e6f)
        return false;  // far beyond any mask
    // One spare pixel on each side makes up for the truncation, and the exact test is left to the
    // distance. A centre at 10 with radius 4 gives columns 5 to 14.
    x0 = truncClamp(cx - r - 1, 0, int(mask.width));
    x1 = truncClamp(cx + r + 1, 0, int(mask.width));
    y0 = truncClamp(cy - r - 1, 0, int(mask.height));
    y1 = truncClamp(cy + r + 1, 0, int(mask.height));
    return x0 < x1 && y0 < y1;
}

// Calls paint(x, y, r² − d²) for each pixel of the dab's rectangle whose
// squared distance d² from the centre is below r²; distances are stepped in
// floats from the rectangle's corner.
template <typename Paint>
void paintFloatDab(const CGrNavigator& mask, float cx, float cy, float r, Paint paint)
{
    int x0, y0, x1, y1;
    if (!dabBounds(mask, cx, cy, r, x0, y0, x1, y1))
        return;
    const float r2 = r * r;
    float dy = float(y0) - cy;
    for (int y = y0; y < y1; ++y, dy += 1.0f) {
        float dx = float(x0) - cx;
        for (int x = x0; x < x1; ++x, dx += 1.0f) {
            const float d2 = dx * dx + dy * dy;
            if (d2 < r2)
                paint(x, y, r2 - d2);
        }
    }
}

} // namespace

void CAutoFix::DabMask(const CNavF& mask, float cx, float cy, float r, float a)
{
    // Scales r² - d² so that the centre gets a and the rim 0. With r = 10 and a = 1, a pixel 5
    // away gets 75 / 100. A radius of 0 is refused by the bounds check before k is used.
    const float k = a / (r * r);
    paintFloatDab(mask, cx, cy, r, [&](int x, int y, float inside) {
        float m = GetPx<float>(mask, x, y);
        // Moves the value by a share of what is missing to 1, so overlapping dabs build up: 0.5
        // with a share of 0.75 becomes 0.875.
        m = m + inside * k * (1 - m);
        SetPx<float>(mask, x, y, m);
    });
}

void CAutoFix::DabMask(const CNav16& mask, float cx, float cy, float r, float a)
{
    const float k = a * 65536 / (r * r);
    paintFloatDab(mask, cx, cy, r, [&](int x, int y, float inside) {
        // Amounts above 1 are held at full strength.
        const uint32_t s = uint32_t(std::clamp(inside * k, 0.0f, 65536.0f));
        const uint32_t m = GetPx<uint16_t>(mask, x, y);
        // Even at full strength 65536 * 65535 fits in 32 bits, and the result is then exactly
        // 65535.
        SetPx<uint16_t>(mask, x, y, uint16_t(std::min<uint32_t>(m + ((s * (65535 - m)) >> 16), 65535)));
    });
}

void CAutoFix::DabMask(const CNav8& mask, float cx, float cy, float r, float a)
{
    int x0, y0, x1, y1;
    if (!dabBounds(mask, cx, cy, r, x0, y0, x1, y1))
        return;
    // Squared distances in sixteenths of a pixel, held in 64 bits so that
    // large dabs cannot overflow.
    const uint64_t R2 = uint64_t(double(r) * double(r) * 256.0);
    // A radius under a sixteenth of a pixel rounds to 0 here and would divide by zero below.
    if (R2 == 0)
        return;
    // The centre's distance from the rectangle's corner in sixteenths: centre 10.5 and corner 5
    // give 88, and pixel 10 is then at -8.
    const int64_t fx = int64_t((cx - float(x0)) * 16), fy = int64_t((cy - float(y0)) * 16);
    // K is a * 2^40 / R2, so that the shift by 32 leaves a strength of up to 256. For r = 10 and a
    // = 1, a pixel 5 away gets 191, which lifts a mask value of 0 to 190. Clamping a first keeps
    // the conversion to unsigned in range.
    const float kf = std::clamp(a, 0.0f, 1.0f) * 1099511627776.0f / float(R2);
    const uint64_t K = uint64_t(kf);
    int64_t dy = -fy;
    for (int y = y0; y < y1; ++y, dy += 16) {
        int64_t dx = -fx;
        for (int x = x0; x < x1; ++x, dx += 16) {
            const uint64_t D2 = uint64_t(dx * dx + dy * dy);
            if (R2 > D2) {
                const uint64_t s = std::min<uint64_t>(((R2 - D2) * K) >> 32, 256);  // the product stays below 2^41
                const uint32_t m = GetPx<uint8_t>(mask, x, y);
                // Adding 128 rounds to the nearest value, and a strength of 256 gives exactly 255.
                SetPx<uint8_t>(mask, x, y, uint8_t(std::min<uint64_t>(m + (((255 - m) * s + 128) >> 8), 255)));
            }
        }
    }
}

// Picks the painter by the mask's bytes per pixel; a mask of another depth is left unchanged.
void CAutoFix::DabMask(const CGrNavigator& mask, float cx, float cy, float r, float a)
{
    switch (mask.pixelBytes) {
    case 1:
        DabMask(CNav8(mask), cx, cy, r, a);
        break;
    case 2:
        DabMask(CNav16(mask), cx, cy, r, a);
        break;
    case 4:
        DabMask(CNavF(mask), cx, cy, r, a);
        break;
    default:
        break;
    }
}
