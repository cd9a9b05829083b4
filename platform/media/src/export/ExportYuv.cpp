// Full-range BT.601 Y'CbCr to limited-range BT.709 Y'CbCr in 16.16 fixed point.

#include "platform/media/src/export/ExportYuv.hpp"

#include "cg/LumaWeights.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace media::detail {
namespace {

// Works out one colour matrix in floating point, keeps it as 16.16 integers, and applies it to a
// picture in 2 × 2 blocks. canConvertJpegToVideoYuv has to accept a pair of frames first, because
// convertJpegToVideoYuv checks nothing itself. The conversion takes its matrix from
// coefficients(), then turns each chroma pair into two output chroma samples and one offset shared
// by the block's four luma samples.
constexpr int kShift = 16;
constexpr double kOne = double(1 << kShift);

// Rows of the matrix taking (Y', Cb − 128, Cr − 128) of full-range BT.601
// to limited-range BT.709 (before its offsets 16 and 128), in 16.16.
struct Coefficients {
    // The chroma rows have no Y' term because grey has no chroma: their first matrix column sums
    // to zero. yy is 219 / 255 × 65536, rounded to 56284, since the luma weights add up to 1.
    int32_t yy, yb, yr; // Y'
    int32_t bb, br;     // Cb
    int32_t rb, rr;     // Cr
};

Coefficients makeCoefficients()
{
    // R'G'B' from full-range 601: R = Y + 1.402 Cr, G = Y − 0.344136 Cb − 0.714136 Cr, B = Y + 1.772 Cb.
    const double toRgb[3][3] = { { 1, 0, 1.402 }, { 1, -0.344136286, -0.714136286 }, { 1, 1.772, 0 } };
    // 709 from R'G'B' (full): Y = kr R + kg G + kb B, Cb = (B − Y) / 1.8556, Cr = (R − Y) / 1.5748.
    const double kr = cg::kLuma709R<double>, kb = cg::kLuma709B<double>, kg = 1 - kr - kb;
    const double fromRgb[3][3] = { { kr, kg, kb }, { -kr / 1.8556, -kg / 1.8556, (1 - kb) / 1.8556 },
        { (1 - kr) / 1.5748, -kg / 1.5748, -kb / 1.5748 } };
    double m[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += fromRgb[i][k] * toRgb[k][j];
    const double luma = 219.0 / 255.0, chroma = 224.0 / 255.0;
    // The cast cuts towards zero, so the half takes the sign of the value: −2.6 becomes −3.1 and
    // then −3.
    auto fixed = [](double v) { return int32_t(v * kOne + (v < 0 ? -0.5 : 0.5)); };
    return { fixed(m[0][0] * luma), fixed(m[0][1] * luma), fixed(m[0][2] * luma), fixed(m[1][1] * chroma),
        fixed(m[1][2] * chroma), fixed(m[2][1] * chroma), fixed(m[2][2] * chroma) };
}

const Coefficients& coefficients()
{
    // A local static is initialised once even when several threads arrive together, so the
    // conversion can run on any thread.
    static const Coefficients c = makeCoefficients();
    return c;
}

inline uint8_t clampTo(int32_t v, int32_t lo, int32_t hi) { return uint8_t(std::clamp(v, lo, hi)); }

} // namespace

bool canConvertJpegToVideoYuv(const AVFrame& from, const AVFrame& to)
{
    const bool fullRange420 = from.format == AV_PIX_FMT_YUVJ420P
        || (from.format == AV_PIX_FMT_YUV420P && from.color_range == AVCOL_RANGE_JPEG);
    // Only these four matrices are turned away, so a frame with no colourspace tag counts as
    // BT.601.
    const bool bt601 = from.colorspace != AVCOL_SPC_BT709 && from.colorspace != AVCOL_SPC_BT2020_NCL
        && from.colorspace != AVCOL_SPC_BT2020_CL && from.colorspace != AVCOL_SPC_SMPTE240M;
    // Sizes must be even because the conversion walks width / 2 by height / 2 blocks and would
    // leave an odd last row or column unwritten.
    return fullRange420 && bt601 && to.format == AV_PIX_FMT_YUV420P && from.width == to.width && from.height == to.height
        && to.width % 2 == 0 && to.height % 2 == 0;
}

void convertJpegToVideoYuv(const AVFrame& from, AVFrame& to)
{
    const Coefficients& c = coefficients();
    const int width = to.width, height = to.height;
    constexpr int32_t kRound = 1 << (kShift - 1);
    for (int cy = 0; cy < height / 2; ++cy) {
        const uint8_t* cb = from.data[1] + ptrdiff_t(cy) * from.linesize[1];
        const uint8_t* cr = from.data[2] + ptrdiff_t(cy) * from.linesize[2];
        uint8_t* outB = to.data[1] + ptrdiff_t(cy) * to.linesize[1];
        uint8_t* outR = to.data[2] + ptrdiff_t(cy) * to.linesize[2];
        // The luma terms of the block's chroma, one per chroma sample.
        int32_t lumaOffset[4096];
        // The fixed stack array is reused in runs: a width of 10000 has 5000 chroma samples, done
        // as 4096 and then 904.
        for (int x0 = 0; x0 < width / 2; x0 += 4096) {
            const int n = std::min(4096, width / 2 - x0);
            for (int i = 0; i < n; ++i) {
                const int32_t b = int32_t(cb[x0 + i]) - 128, r = int32_t(cr[x0 + i]) - 128;
                // The offset 16 and the rounding half are folded in here, leaving one
                // multiplication per luma sample. With neutral chroma, luma 255 gives 15433764 >>
                // 16 = 235.
                lumaOffset[i] = c.yb * b + c.yr * r + (16 << kShift) + kRound;
                outB[x0 + i] = clampTo((c.bb * b + c.br * r + (128 << kShift) + kRound) >> kShift, 16, 240);
                outR[x0 + i] = clampTo((c.rb * b + c.rr * r + (128 << kShift) + kRound) >> kShift, 16, 240);
            }
            for (int row = 0; row < 2; ++row) {
                const int y = cy * 2 + row;
                const uint8_t* in = from.data[0] + ptrdiff_t(y) * from.linesize[0] + 2 * x0;
                uint8_t* out = to.data[0] + ptrdiff_t(y) * to.linesize[0] + 2 * x0;
                for (int i = 0; i < n; ++i) {
                    const int32_t offset = lumaOffset[i];
                    out[2 * i] = clampTo((c.yy * int32_t(in[2 * i]) + offset) >> kShift, 16, 235);
                    out[2 * i + 1] = clampTo((c.yy * int32_t(in[2 * i + 1]) + offset) >> kShift, 16, 235);
                }
            }
        }
    }
}

} // namespace media::detail
