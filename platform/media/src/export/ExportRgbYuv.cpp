#include "platform/media/src/export/ExportRgbYuv.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

namespace media::detail {
namespace {

constexpr int kYuvShift = 16;

// The 16.16 fixed-point rows of one R'G'B' → Y'CbCr matrix and range.
struct YuvMatrix {
    int32_t y[3], cb[3], cr[3];
    int32_t yOffset, cOffset; // in 16.16, rounding included
};

YuvMatrix makeYuvMatrix(bool bt601Full)
{
    const double kr = bt601Full ? 0.299 : 0.2126, kb = bt601Full ? 0.114 : 0.0722, kg = 1 - kr - kb;
    const double ys = bt601Full ? 1.0 : 219.0 / 255, cs = bt601Full ? 1.0 : 224.0 / 255;
    const auto fix = [](double v) { return int32_t(std::lround(v * (1 << kYuvShift))); };
    YuvMatrix m {};
    m.y[0] = fix(kr * ys);
    m.y[1] = fix(kg * ys);
    m.y[2] = fix(kb * ys);
    const double bScale = cs / (2 * (1 - kb)), rScale = cs / (2 * (1 - kr));
    m.cb[0] = fix(-kr * bScale);
    m.cb[1] = fix(-kg * bScale);
    m.cb[2] = fix((1 - kb) * bScale);
    m.cr[0] = fix((1 - kr) * rScale);
    m.cr[1] = fix(-kg * rScale);
    m.cr[2] = fix(-kb * rScale);
    m.yOffset = ((bt601Full ? 0 : 16) << kYuvShift) + (1 << (kYuvShift - 1));
    m.cOffset = (128 << kYuvShift) + (1 << (kYuvShift - 1));
    return m;
}

inline uint8_t clampYuv8(int32_t v) { return uint8_t(std::clamp(v >> kYuvShift, 0, 255)); }

// One pair of picture rows (top row first) from the pairs of source rows;
// r, g, b are the byte offsets of the channels in a pixel.
template <int R, int G, int B>
void convertRgbRowPair(const uint8_t* top, const uint8_t* bottom, int width, const YuvMatrix& m, uint8_t* y0, uint8_t* y1,
    uint8_t* cb, uint8_t* cr)
{
    for (int x = 0; x < width; x += 2) {
        const uint8_t* p[4] = { top + x * 4, top + x * 4 + 4, bottom + x * 4, bottom + x * 4 + 4 };
        uint8_t* out[4] = { y0 + x, y0 + x + 1, y1 + x, y1 + x + 1 };
        int32_t sr = 0, sg = 0, sb = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t r = p[k][R], g = p[k][G], b = p[k][B];
            *out[k] = clampYuv8(m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOffset);
            sr += r;
            sg += g;
            sb += b;
        }
        // The block's mean: the sums over four, folded into the shift.
        cb[x / 2] = clampYuv8(((m.cb[0] * sr + m.cb[1] * sg + m.cb[2] * sb) >> 2) + m.cOffset);
        cr[x / 2] = clampYuv8(((m.cr[0] * sr + m.cr[1] * sg + m.cr[2] * sb) >> 2) + m.cOffset);
    }
}

} // namespace

bool convertRgbToYuv420(const RgbFrame& from, AVFrame& to, bool bt601Full, int firstRow, int endRow)
{
    if (from.width != to.width || from.height != to.height || (to.width & 1) || (to.height & 1))
        return false;
    static const YuvMatrix bt709 = makeYuvMatrix(false), bt601 = makeYuvMatrix(true);
    const YuvMatrix& m = bt601Full ? bt601 : bt709;
    const int end = endRow < 0 ? to.height : std::min(endRow, to.height);
    const auto sourceRow = [&](int y) {
        const int row = from.bottomUp ? from.height - 1 - y : y;
        return from.pixels + size_t(row) * from.rowBytes;
    };
    for (int y = firstRow & ~1; y < end; y += 2) {
        uint8_t* y0 = to.data[0] + ptrdiff_t(y) * to.linesize[0];
        uint8_t* cb = to.data[1] + ptrdiff_t(y / 2) * to.linesize[1];
        uint8_t* cr = to.data[2] + ptrdiff_t(y / 2) * to.linesize[2];
        if (from.bgra)
            convertRgbRowPair<2, 1, 0>(sourceRow(y), sourceRow(y + 1), to.width, m, y0, y0 + to.linesize[0], cb, cr);
        else
            convertRgbRowPair<0, 1, 2>(sourceRow(y), sourceRow(y + 1), to.width, m, y0, y0 + to.linesize[0], cb, cr);
    }
    return true;
}

} // namespace media::detail
