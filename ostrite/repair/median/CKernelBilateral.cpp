// The float bilateral kernel and the 16-bit bilateral filter, which runs the
// 8-bit strip kernels in their bilateral mode on an 8-bit guide image.

#include "ostrite/repair/median/CKernelBilateral.hpp"

#include "ostrite/repair/median/CKernel8x.hpp"

#include <cmath>

CMedian::CKernelBilateral::CKernelBilateral(const CxParms* parms) noexcept
    : CMedKernel(parms)
{
    needsAlignment = true;
}

std::pair<uint32_t, uint32_t> CMedian::CKernelBilateral::IdealTSize() const { return parms->IdealTSize(8, false); }

uint32_t CMedian::CKernelBilateral::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t,
                                             const CGrNavigator*)
{
    if (dst.pixelBytes != 4)
        return 0;
    const uint32_t r = parms->radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r || src.pixelBytes != 4)
        return kStatusBadInput;
    Bilateral_(*parms, NavF(src), NavF(dst));
    return 0;
}

void CMedian::Bilateral_(const CxParms& p, const NavF& src, const NavF& dst)
{
    const int r = int(p.radius);
    const int n = 2 * r + 1;
    const float t = float(p.range8) / 256.0f;
    for (uint32_t y = 0; y < dst.height; ++y) {
        float* out = dst.RowT(int32_t(y));
        for (uint32_t x = 0; x < dst.width; ++x) {
            const float c = src.RowT(int32_t(y) + r)[x + r];
            // T is a fixed distance, or with relativeRange a share of the centre value: range8 =
            // 64 gives t = 0.25, so a centre of 0.8 has T = 0.2.
            const float T = p.relativeRange ? t * c : t;
            float sw = 0.0f, swv = 0.0f;
            for (int i = 0; i < n; ++i) {
                const float* row = src.RowT(int32_t(y) + i) + x;
                for (int j = 0; j < n; ++j) {
                    const float v = row[j];
                    const float e = T - std::fabs(v - c);
                    // The sum e + |e| is 2e for positive e and 0 otherwise, which cuts off the
                    // tent without a branch; the factor 2 cancels in the division below. With T =
                    // 0.25, a difference of 0.1 weighs 0.3 and one of 0.4 weighs 0.
                    const float w = e + std::fabs(e);
                    sw += w;
                    swv += w * v;
                }
            }
            // When T is zero or negative even the centre has no weight; dividing by 1 then gives 0
            // instead of NaN.
            out[x] = swv / (sw > 0.0f ? sw : 1.0f);
        }
    }
}

uint32_t CMedian::Bilateral16_(const CxParms& p, const Nav16& src, const Nav16& dst, const Nav8* mask)
{
    const uint32_t r = p.radius;
    if (r > CxParms::kMaxRadius)
        return kStatusBadInput;
    // The guide is as large as src, border included, because the strip kernels read r samples
    // beyond the destination on each side.
    Nav8 guide(p.memEnv, src.width, src.height, 1, 1, true, 32);
    if (!guide.valid)
        return kStatusMemory;
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint16_t* in = src.RowT(int32_t(y));
        uint8_t* out = guide.RowT(int32_t(y));
        // Dropping 7 bits maps 0..32767 onto 0..255, so 16384 becomes 128. From 32768 on the shift
        // would give 256 or more and wrap in a byte, hence the fixed 255.
        for (uint32_t x = 0; x < src.width; ++x)
            out[x] = in[x] < 32768 ? uint8_t(in[x] >> 7) : 255;
    }
    // The radius chooses the strip width, so 30 takes the 48-column kernel, but either circular
    // flag sends the call to the 16-column one at any radius.
    const bool f = p.circular || p.circularKernels;
    uint32_t status;
    if (r >= 48 && !f) {
        CKernel8x96 k(&p);
        status = k.Process(guide, dst, mask);
    } else if (r >= 24 && !f) {
        CKernel8x48 k(&p);
        status = k.Process(guide, dst, mask);
    } else {
        CKernel8x16 k(&p);
        status = k.Process(guide, dst, mask);
    }
    err_ = status;
    return status;
}
