// Local spread from two box-blur Gaussians: the blurred source and the
// blurred centred squares.

#include "ostrite/repair/CGaussian.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The loop bounds come from the destination, so a larger source is cut to its top-left part.
// Callers must have passed fits first, since nothing is checked here.
template <typename S, typename D>
void copyPlain(const CGrNavigator& src, const CGrNavigator& dst)
{
    for (int y = 0; y < int(dst.height); ++y)
        for (int x = 0; x < int(dst.width); ++x)
            SetPx<D>(dst, x, y, D(GetPx<S>(src, x, y)));
}

bool bothZero(const CGaussian::CParms& p) { return p.radiusX == 0.0f && p.radiusY == 0.0f; }

// The source may be larger than the destination but not smaller. The Variance overloads also pass
// the mean grid through here as a source, so it must cover the destination too.
bool fits(const CGrNavigator& src, const CGrNavigator& dst, uint32_t sb, uint32_t db)
{
    return ViewHoldsBytes(src, sb) && ViewHoldsBytes(dst, db) && src.width >= dst.width
        && src.height >= dst.height;
}

// Variance with a mean grid of the call's own, for a caller that wants none.
template <typename S>
uint32_t varianceWithOwnMean(const CGaussian::CParms& p, const S& src, const CNav16& dst)
{
    // The grid lives until the nested Variance call has returned. That call gets a non-null mean,
    // so it cannot come back here and the recursion ends after one step.
    CGrNavigator m(p.memEnv, dst.width, dst.height, 2, 1, true, 32);
    if (!m.valid)
        return kStatusMemory;
    const CNav16 mean16(m);
    return CGaussian::Variance(p, src, dst, &mean16);
}

} // namespace

// When mean is given it is an output as well: it receives the blurred source, which the last loop
// reads back. With both radii zero it is left unwritten.
uint32_t CGaussian::Variance(const CParms& p, const CNav16& src, const CNav16& dst, const CNav16* mean)
{
    if (!p.memEnv || !fits(src, dst, 2, 2) || (mean && !fits(*mean, dst, 2, 2)))
        return kStatusBadInput;
    if (bothZero(p)) {
        copyPlain<uint16_t, uint16_t>(src, dst);
        return kStatusOK;
    }
    if (!mean)
        return varianceWithOwnMean(p, src, dst);
    uint32_t status = GaussianBlur(p, src, *mean);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    CGrNavigator sq(p.memEnv, src.width, src.height, 2, 1, true, 32);
    if (!sq.valid)
        return kStatusMemory;
    const CNav16 squares(sq);
    for (int y = 0; y < int(src.height); ++y)
        for (int x = 0; x < int(src.width); ++x) {
            // Centring on 16384 before squaring keeps the squares of samples from 0 to 32768
            // within 16 bits: 0 and 32768 both give 32768, and 16384 gives 0.
            const int64_t c = int64_t(GetPx<uint16_t>(src, x, y)) - 16384;
            squares.RowT(y)[x] = uint16_t(uint64_t(c * c) >> 13);
        }
    // The destination holds the blurred squares for now; the loop below replaces them in place,
    // pixel by pixel.
    status = GaussianBlur(p, squares, dst);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    for (int y = 0; y < int(dst.height); ++y)
        for (int x = 0; x < int(dst.width); ++x) {
            const int64_t e = GetPx<uint16_t>(dst, x, y);
            const int64_t mu = GetPx<uint16_t>(*mean, x, y);
            // Both terms of D are four times their real size: e * 32768 undoes the shift by 13,
            // and c is twice the centred mean. Half 0 and half 32768 gives mu 16384, e 32768, c 0
            // and D 2^30, whose root 32768 times 1/32768 yields exactly scale.
            const int64_t c = 2 * mu - 32768;
            // Truncation in the squares and the blurs can leave the mean square slightly below the
            // squared mean, so the difference stops at 0 and the root stays real.
            const int64_t D = c * c > e * 32768 ? 0 : e * 32768 - c * c;
            const float v = std::sqrt(float(D)) * float(p.scale) * 3.0517578e-05f;
            SetPx<uint16_t>(dst, x, y, uint16_t(std::min(v, float(std::min<uint32_t>(p.scale, 65535)))));
        }
    return kStatusOK;
}

uint32_t CGaussian::Variance(const CParms& p, const CNav8& src, const CNav16& dst, const CNav16* mean)
{
    if (!p.memEnv || !fits(src, dst, 1, 2) || (mean && !fits(*mean, dst, 2, 2)))
        return kStatusBadInput;
    if (!mean)
        return varianceWithOwnMean(p, src, dst);
    CGrNavigator copy(p.memEnv, src.width, src.height, 2, 1, true, 32);
    if (!copy.valid)
        return kStatusMemory;
    const CNav16 wide(copy);
    // Multiplying by 128 puts bytes on the 0 to 32768 scale that the 16-bit overload centres on:
    // 128 becomes 16384 and 255 becomes 32640. With both radii zero, that overload copies these
    // widened values to the destination.
    for (int y = 0; y < int(src.height); ++y)
        for (int x = 0; x < int(src.width); ++x)
            wide.RowT(y)[x] = uint16_t(GetPx<uint8_t>(src, x, y) * 128);
    return Variance(p, wide, dst, mean);
}

uint32_t CGaussian::Variance(const CParms& p, const CNav8& src, const CNav8& dst, const CNav16* mean)
{
    if (!p.memEnv || !fits(src, dst, 1, 1) || (mean && !fits(*mean, dst, 2, 2)))
        return kStatusBadInput;
    if (bothZero(p)) {
        copyPlain<uint8_t, uint8_t>(src, dst);
        return kStatusOK;
    }
    CGrNavigator out(p.memEnv, dst.width, dst.height, 2, 1, true, 32);
    if (!out.valid)
        return kStatusMemory;
    const CNav16 out16(out);
    const uint32_t status = Variance(p, src, out16, mean);
    if (status != 0)
        return status;
    // Shifting by 7 undoes the widening by 128. A result of 32768 would become 256 and wrap to 0
    // in a byte, hence the cap at 255.
    for (int y = 0; y < int(dst.height); ++y)
        for (int x = 0; x < int(dst.width); ++x)
            SetPx<uint8_t>(dst, x, y, uint8_t(std::min(out16.RowT(y)[x] >> 7, 255)));
    return kStatusOK;
}
