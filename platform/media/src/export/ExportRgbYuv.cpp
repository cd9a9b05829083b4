// The conversion's row-pair loop, compiled once per target and dispatched
// at run time: plain loops over one channel order each (luma per row, then
// chroma per 2 × 2 block) that the compiler turns into vector code for each
// target; the same integer arithmetic everywhere, so every target gives the
// same bytes.

#undef HWY_TARGET_INCLUDE
// The foreach_target header includes this path again for each target, so it must name this very
// file. Code outside the per-target namespace therefore needs its own guard or HWY_ONCE, or it
// would be defined several times.
#define HWY_TARGET_INCLUDE "platform/media/src/export/ExportRgbYuv.cpp"
#include "platform/media/src/export/ExportRgbYuv.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

#ifndef MEDIA_EXPORT_RGB_YUV_MATRIX
#define MEDIA_EXPORT_RGB_YUV_MATRIX
namespace media::detail {

constexpr int kYuvShift = 16;

// The 16.16 fixed-point rows of one R'G'B' → Y'CbCr matrix and range.
struct YuvMatrix {
    int32_t y[3], cb[3], cr[3];
    // The offsets carry half a unit (32768), which turns the flooring shift in clampShifted into
    // rounding to nearest.
    int32_t yOffset, cOffset; // in 16.16, rounding included
};

} // namespace media::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace media::detail::HWY_NAMESPACE {

// The clamp is needed even for valid input: full-range pure blue gives Cb 32768 × 255 + 8388608 +
// 32768 = 16777216, which shifts to 256 and must become 255.
inline uint8_t clampShifted(int32_t v)
{
    v >>= kYuvShift;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// R, G and B are byte positions inside a 4-byte pixel, fixed at compile time; the remaining byte
// is skipped. The matrix itself stays in R, G, B order for both layouts.
template <int R, int G, int B>
void lumaRow(const uint8_t* __restrict source, int width, const YuvMatrix& m, uint8_t* __restrict y)
{
    const int32_t kr = m.y[0], kg = m.y[1], kb = m.y[2], offset = m.yOffset;
    for (int x = 0; x < width; ++x)
        y[x] = clampShifted(kr * source[4 * x + R] + kg * source[4 * x + G] + kb * source[4 * x + B] + offset);
}

// Each 2 × 2 block's chroma from the sums of its four pixels (the mean's
// division folded into the shift).
template <int R, int G, int B>
void chromaRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, int width, const YuvMatrix& m,
    uint8_t* __restrict cb, uint8_t* __restrict cr)
{
    const int32_t b0 = m.cb[0], b1 = m.cb[1], b2 = m.cb[2], r0 = m.cr[0], r1 = m.cr[1], r2 = m.cr[2], offset = m.cOffset;
    // One step covers two pixels, 8 bytes, of both rows. An odd last column would get luma but no
    // chroma, which is why the caller refuses odd sizes.
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* t = top + 8 * x;
        const uint8_t* u = bottom + 8 * x;
        const int32_t sr = t[R] + t[4 + R] + u[R] + u[4 + R];
        const int32_t sg = t[G] + t[4 + G] + u[G] + u[4 + G];
        const int32_t sb = t[B] + t[4 + B] + u[B] + u[4 + B];
        // A four-pixel sum reaches at most 1020, and 1020 × 32768 is about 33 million, well inside
        // 32 bits. The shift by 2 comes before the offset is added because the offset is scaled
        // for the mean, not for the sum.
        cb[x] = clampShifted(((b0 * sr + b1 * sg + b2 * sb) >> 2) + offset);
        cr[x] = clampShifted(((r0 * sr + r1 * sg + r2 * sb) >> 2) + offset);
    }
}

template <int R, int G, int B>
void rowPair(const uint8_t* top, const uint8_t* bottom, int width, const YuvMatrix& m, uint8_t* y0, uint8_t* y1, uint8_t* cb,
    uint8_t* cr)
{
    lumaRow<R, G, B>(top, width, m, y0);
    lumaRow<R, G, B>(bottom, width, m, y1);
    chromaRow<R, G, B>(top, bottom, width, m, cb, cr);
}

void ConvertRowPair(const uint8_t* top, const uint8_t* bottom, int width, bool bgra, const YuvMatrix& m, uint8_t* y0,
    uint8_t* y1, uint8_t* cb, uint8_t* cr)
{
    // The channel order is chosen once per row pair, so the pixel loops hold no branch on it.
    if (bgra)
        rowPair<2, 1, 0>(top, bottom, width, m, y0, y1, cb, cr);
    else
        rowPair<0, 1, 2>(top, bottom, width, m, y0, y1, cb, cr);
}

} // namespace media::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::detail {
namespace {

YuvMatrix makeYuvMatrix(bool bt601Full)
{
    const double kr = bt601Full ? 0.299 : 0.2126, kb = bt601Full ? 0.114 : 0.0722, kg = 1 - kr - kb;
    const double ys = bt601Full ? 1.0 : 219.0 / 255, cs = bt601Full ? 1.0 : 224.0 / 255;
    const auto fix = [](double v) { return int32_t(std::lround(v * (1 << kYuvShift))); };
    YuvMatrix m {};
    m.y[0] = fix(kr * ys);
    m.y[1] = fix(kg * ys);
    m.y[2] = fix(kb * ys);
    // These scales make a channel's weight in its own difference exactly cs / 2: 0.5 in full
    // range, stored as 32768.
    const double bScale = cs / (2 * (1 - kb)), rScale = cs / (2 * (1 - kr));
    m.cb[0] = fix(-kr * bScale);
    m.cb[1] = fix(-kg * bScale);
    m.cb[2] = fix((1 - kb) * bScale);
    m.cr[0] = fix((1 - kr) * rScale);
    m.cr[1] = fix(-kg * rScale);
    m.cr[2] = fix(-kb * rScale);
    // Limited range gives 16 × 65536 + 32768 = 1081344, full range just the rounding half, 32768.
    m.yOffset = ((bt601Full ? 0 : 16) << kYuvShift) + (1 << (kYuvShift - 1));
    m.cOffset = (128 << kYuvShift) + (1 << (kYuvShift - 1));
    return m;
}

} // namespace

HWY_EXPORT(ConvertRowPair);

bool convertRgbToYuv420(const RgbFrame& from, AVFrame& to, bool bt601Full, int firstRow, int endRow)
{
    // Odd sizes are refused along with differing ones: each chroma sample needs a whole 2 × 2
    // block, and row y + 1 must exist.
    if (from.width != to.width || from.height != to.height || (to.width & 1) || (to.height & 1))
        return false;
    // Built once on first use; initialisation of local statics is thread-safe, so bands on several
    // threads may share them.
    static const YuvMatrix bt709 = makeYuvMatrix(false), bt601 = makeYuvMatrix(true);
    const YuvMatrix& m = bt601Full ? bt601 : bt709;
    const int end = endRow < 0 ? to.height : std::min(endRow, to.height);
    const auto sourceRow = [&](int y) {
        // In a bottom-up frame of 1080 rows, picture row 0 is stored row 1079.
        const int row = from.bottomUp ? from.height - 1 - y : y;
        return from.pixels + size_t(row) * from.rowBytes;
    };
    // An odd firstRow is rounded down, and an odd endRow still converts its whole pair: [5, 7)
    // writes rows 4 to 7. Bands on different threads must therefore meet at even rows, or they
    // write the same bytes.
    for (int y = firstRow & ~1; y < end; y += 2) {
        uint8_t* y0 = to.data[0] + ptrdiff_t(y) * to.linesize[0];
        uint8_t* cb = to.data[1] + ptrdiff_t(y / 2) * to.linesize[1];
        uint8_t* cr = to.data[2] + ptrdiff_t(y / 2) * to.linesize[2];
        HWY_DYNAMIC_DISPATCH(ConvertRowPair)(sourceRow(y), sourceRow(y + 1), to.width, from.bgra, m, y0, y0 + to.linesize[0], cb, cr);
    }
    return true;
}

} // namespace media::detail
#endif
