// CMedian::Median: validation of the call, the kernel choice, the radius-0 copy
// and the float path through 16 bits.

#include "ostrite/repair/median/CMedian.hpp"

#include "ostrite/repair/median/CKernel13x9.hpp"
#include "ostrite/repair/median/CKernel16C.hpp"
#include "ostrite/repair/median/CKernel16x128.hpp"
#include "ostrite/repair/median/CKernel16x96.hpp"
#include "ostrite/repair/median/CKernel8C.hpp"
#include "ostrite/repair/median/CKernel8x.hpp"
#include "ostrite/repair/median/CKernelBilateral.hpp"
#include "ostrite/repair/median/CKernelSmall.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// MedianInterleaved also reads this, through ProcessorCount(). The value is loaded once as a
// kernel run starts, so a change affects only later runs. Relaxed loads suffice because no other
// data is published through it.
std::atomic<uint32_t> gProcessorCount { 0 };

// Where this gives false, entry neither checks the mask nor passes it on, so a mask of the wrong
// size is ignored instead of refused. A kernel that reads a mask must be listed here or it
// receives null.
bool usesMask(CMedian::Choice c) noexcept
{
    switch (c) {
    case CMedian::Choice::Kernel8C:
    case CMedian::Choice::Kernel16C:
    case CMedian::Choice::Kernel13x9C:
    case CMedian::Choice::Bilateral16:
    case CMedian::Choice::Through16:
        return true;
    default:
        return false;
    }
}

// Extra arguments go to the kernel's constructor after the parameter record; CKernelSmall uses
// them for its sample kind and pixel size. The kernel borrows x, which entry keeps on its stack
// until Process has returned.
template <class K, class... Extra>
uint32_t runKernel(const CMedian::CxParms& x, const CGrNavigator& src, const CGrNavigator& dst,
                   const CGrNavigator* mask, Extra... extra)
{
    K kernel(&x, extra...);
    kernel.SetProcessorCount(gProcessorCount.load(std::memory_order_relaxed));
    uint32_t status = kernel.Process(src, dst, mask);
    err_ = status;
    return status;
}

// Square windows of radius 1 and 2, which the circular and 13x9 kernels
// would run through the same networks on much narrower tiles.
uint32_t runSmall(const CMedian::CxParms& x, const CGrNavigator& src, const CGrNavigator& dst,
                  median_detail::SmallKind kind)
{
    return runKernel<CMedian::CKernelSmall>(x, src, dst, nullptr, kind, dst.pixelBytes);
}

// Checks done before any pixel is written: views, pixel sizes, the source
// border and the mask's size. kStatusBadInput when refused.
uint32_t checkCall(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask, uint32_t bytes,
                   uint32_t r, bool maskUsed)
{
    if (!src.valid || !dst.valid || src.base == nullptr || dst.base == nullptr)
        return kStatusBadInput;
    if (src.pixelBytes != bytes || dst.pixelBytes != bytes)
        return kStatusBadInput;
    // The sums are 64-bit so that a width near the 32-bit limit cannot wrap and pass. A
    // destination 100 wide with r = 5 needs a source at least 110 wide.
    if (uint64_t(src.width) < uint64_t(dst.width) + 2 * r || uint64_t(src.height) < uint64_t(dst.height) + 2 * r)
        return kStatusBadInput;
    if (maskUsed && mask != nullptr) {
        if (!mask->valid || mask->base == nullptr || mask->pixelBytes != 1 || mask->width < dst.width
            || mask->height < dst.height)
            return kStatusBadInput;
    }
    return 0;
}

void copyRows(const CGrNavigator& src, const CGrNavigator& dst)
{
    const size_t bytes = size_t(dst.width) * dst.pixelBytes;
    for (uint32_t y = 0; y < dst.height; ++y)
        std::memmove(dst.Row(int32_t(y)), src.Row(int32_t(y)), bytes);
}

// Common start of every entry: the choice, the checks, the copy, the working
// parameters and the exact source and mask views. run(x, src, mask) runs the
// chosen kernel.
template <class Run>
uint32_t entry(const CMedian::CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
               const CGrNavigator* mask, uint32_t bytes, unsigned depth, const Run& run)
{
    // The choice comes first because the border width and the need for a mask both follow from it.
    // Refusal here also keeps a NaN or oversized radius from the integer conversion below.
    const CMedian::Choice choice = CMedian::ChooseKernel(parms, depth);
    if (choice == CMedian::Choice::Refused)
        return kStatusBadInput;
    const uint32_t r = choice == CMedian::Choice::Copy ? 0 : uint32_t(parms.radius);
    const bool maskUsed = usesMask(choice);
    if (uint32_t status = checkCall(src, dst, mask, bytes, r, maskUsed))
        return status;
    if (dst.width == 0 || dst.height == 0)
        return 0;
    if (choice == CMedian::Choice::Copy) {
        copyRows(src, dst);
        return 0;
    }
    // Tested only after the copy and the empty destination, which therefore succeed without a
    // memory environment.
    if (parms.memEnv == nullptr || !parms.memEnv->Valid())
        return kStatusBadInput;
    CMedian::CxParms x;
    if (uint32_t status = x.Construct(parms))
        return status;
    // Kernels get a source of exactly the destination plus its border, whatever the size of the
    // caller's source: 640 × 480 with r = 5 becomes 650 × 490.
    CRectT<int> srcRect(0, 0, int(dst.width + 2 * r), int(dst.height + 2 * r));
    CGrNavigator srcView(src, &srcRect);
    CRectT<int> maskRect(0, 0, int(dst.width), int(dst.height));
    const CGrNavigator* maskPtr = nullptr;
    // With no mask in use the view is built over the source merely to have a value; maskPtr stays
    // null and is what the kernel receives.
    CGrNavigator maskView = mask && maskUsed ? CGrNavigator(*mask, &maskRect) : CGrNavigator(src, &srcRect);
    if (mask && maskUsed)
        maskPtr = &maskView;
    return run(choice, x, srcView, maskPtr);
}

} // namespace

void CMedian::SetProcessorCount(uint32_t n) noexcept { gProcessorCount = n; }

uint32_t CMedian::ProcessorCount() noexcept { return gProcessorCount.load(std::memory_order_relaxed); }

// The tests run in order and the first match wins, so each later one relies on what the earlier
// ones have taken. CxParms::IdealTSize repeats several of these radius limits and has to change
// with them.
CMedian::Choice CMedian::ChooseKernel(const CParms& parms, unsigned depthBits) noexcept
{
    // Precedes the percentile test, so radius 0 copies whatever the percentile holds.
    if (parms.radius == 0.0f)
        return Choice::Copy;
    // The negated comparisons also refuse NaN. The upper bound is exclusive, so a fraction above
    // kMaxRadius is still accepted and truncates to kMaxRadius.
    if (!(parms.radius > 0.0f) || parms.radius >= float(CxParms::kMaxRadius + 1)
        || !(parms.percentile >= 0.0f && parms.percentile <= 1.0f))
        return Choice::Refused;
    const uint32_t r = uint32_t(parms.radius);
    const bool f = parms.circular || parms.circularKernels;
    // Eight-bit images are settled here by radius and the circular flags, before the bilateral
    // flag is looked at: 3 to 23 gives 8x16, 24 to 47 gives 8x48 and 48 up gives 8x96. Smaller
    // radii and circular windows give Kernel8C, even a radius of 0.5.
    if (depthBits == 8) {
        if (!f && r >= 48)
            return Choice::Kernel8x96;
        if (!f && r >= 24)
            return Choice::Kernel8x48;
        if (!f && r >= 3)
            return Choice::Kernel8x16;
        return Choice::Kernel8C;
    }
    if (depthBits == 16 && parms.bilateral)
        return Choice::Bilateral16;
    if (depthBits != 16 && parms.bilateral)
        return Choice::KernelBilateral;
    // Bit 1 of the radius splits the large windows: 50 and 51 have it set and go to Kernel16x96,
    // while 48, 49, 52 and 53 fall through to Kernel16x128.
    if (depthBits == 16 && !f && r >= 48 && (r & 2) != 0)
        return Choice::Kernel16x96;
    if (!f && r >= 8)
        return depthBits == 16 ? Choice::Kernel16x128 : Choice::Kernel32x128;
    if (!f && r >= 4)
        return Choice::Kernel13x9;
    // Without a circular flag only radii 0 to 3 get this far. With one, 1 to 24 stop here and
    // larger radii go on.
    if ((f && r >= 1 && r <= 24) || (r >= 1 && r <= 3))
        return Choice::Kernel13x9C;
    // Radii between 0 and 1 truncate to 0 and end here, the window being a single sample.
    if (r == 0)
        return Choice::Copy;
    // Only windows with a circular flag and a radius of 25 or more are left.
    return depthBits == 16 ? Choice::Kernel16C : Choice::Through16;
}

const char* CMedian::ChoiceName(Choice choice) noexcept
{
    switch (choice) {
    case Choice::Copy: return "copy";
    case Choice::Kernel8C: return "CKernel8C";
    case Choice::Kernel16C: return "CKernel16C";
    case Choice::KernelBilateral: return "CKernelBilateral";
    case Choice::Kernel13x9: return "CKernel13x9";
    case Choice::Kernel13x9C: return "CKernel13x9C";
    case Choice::Kernel16x128: return "CKernel16x128";
    case Choice::Kernel32x128: return "CKernel32x128";
    case Choice::Kernel16x96: return "CKernel16x96";
    case Choice::Kernel8x96: return "CKernel8x96";
    case Choice::Kernel8x48: return "CKernel8x48";
    case Choice::Kernel8x16: return "CKernel8x16";
    case Choice::Bilateral16: return "Bilateral16_";
    case Choice::Through16: return "through16";
    case Choice::Refused: return "refused";
    }
    return "refused";
}

uint32_t CMedian::Median(const CParms& parms, const Nav8& src, const Nav8& dst, const Nav8* mask)
{
    return entry(parms, src, dst, mask, 1, 8,
                 [&](Choice c, const CxParms& x, const CGrNavigator& s, const CGrNavigator* m) -> uint32_t {
                     switch (c) {
                     case Choice::Kernel8x96: return runKernel<CKernel8x96>(x, s, dst, nullptr);
                     case Choice::Kernel8x48: return runKernel<CKernel8x48>(x, s, dst, nullptr);
                     case Choice::Kernel8x16: return runKernel<CKernel8x16>(x, s, dst, nullptr);
                     // Kernel8C is the one choice left, as entry handles Copy and Refused itself.
                     // Serves then decides from the built parameters whether the selection
                     // networks take over.
                     default:
                         if (CKernelSmall::Serves(x))
                             return runSmall(x, s, dst, median_detail::SmallKind::U8);
                         return runKernel<CKernel8C>(x, s, dst, m);
                     }
                 });
}

uint32_t CMedian::Median(const CParms& parms, const Nav16& src, const Nav16& dst, const Nav8* mask)
{
    return entry(parms, src, dst, mask, 2, 16,
                 [&](Choice c, const CxParms& x, const CGrNavigator& s, const CGrNavigator* m) -> uint32_t {
                     switch (c) {
                     case Choice::Bilateral16: {
                         Nav8 maskView = m ? Nav8(*m) : Nav8(s);
                         return Bilateral16_(x, Nav16(s), dst, m ? &maskView : nullptr);
                     }
                     case Choice::Kernel16x96: return runKernel<CKernel16x96>(x, s, dst, nullptr);
                     case Choice::Kernel16x128: return runKernel<CKernel16x128>(x, s, dst, nullptr);
                     case Choice::Kernel13x9: return runKernel<CKernel13x9>(x, s, dst, nullptr);
                     case Choice::Kernel13x9C:
                         if (CKernelSmall::Serves(x))
                             return runSmall(x, s, dst, median_detail::SmallKind::U16);
                         return runKernel<CKernel13x9C>(x, s, dst, m);
                     default: return runKernel<CKernel16C>(x, s, dst, m);
                     }
                 });
}

uint32_t CMedian::Median(const CParms& parms, const NavF& src, const NavF& dst, const Nav8* mask)
{
    return entry(parms, src, dst, mask, 4, 32,
                 [&](Choice c, const CxParms& x, const CGrNavigator& s, const CGrNavigator* m) -> uint32_t {
                     switch (c) {
                     case Choice::KernelBilateral: return runKernel<CKernelBilateral>(x, s, dst, nullptr);
                     case Choice::Kernel32x128: return runKernel<CKernel32x128>(x, s, dst, nullptr);
                     case Choice::Kernel13x9: return runKernel<CKernel13x9>(x, s, dst, nullptr);
                     case Choice::Kernel13x9C:
                         if (CKernelSmall::Serves(x))
                             return runSmall(x, s, dst, median_detail::SmallKind::F32);
                         return runKernel<CKernel13x9C>(x, s, dst, m);
                     default: break;
                     }
                     // Large circular windows: through 16 bits, maxValue 65535.
                     Nav16 src16(x.memEnv, s.width, s.height, 2, 1, false, 32);
                     Nav16 dst16(x.memEnv, dst.width, dst.height, 2, 1, false, 32);
                     if (!src16.valid || !dst16.valid)
                         return kStatusMemory;
                     for (uint32_t y = 0; y < s.height; ++y) {
                         const float* in = reinterpret_cast<const float*>(s.Row(int32_t(y)));
                         uint16_t* out = src16.RowT(int32_t(y));
                         for (uint32_t i = 0; i < s.width; ++i) {
                             float v = in[i] * 65536.0f;
                             // Negative values and NaN become 0, and anything from 65535 up is
                             // held there before the cast, which would be undefined out of range.
                             // The fraction is truncated: 0.5 becomes 32768 and returns as 0.5,
                             // while 1.0 becomes 65535 and returns as about 0.99998.
                             out[i] = !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : uint16_t(v);
                         }
                     }
                     CParms p16 = parms;
                     p16.maxValue = 65535;
                     Nav8 maskView = m ? Nav8(*m) : Nav8(s);
                     // This cannot recurse further: Through16 implies a circular flag, no
                     // bilateral mode and a radius of 25 or more, which at 16 bits selects
                     // Kernel16C.
                     uint32_t status = Median(p16, src16, dst16, m ? &maskView : nullptr);
                     err_ = status;
                     // The destination is written only below this point, so a failed nested call
                     // leaves it untouched.
                     if (status != 0)
                         return status;
                     for (uint32_t y = 0; y < dst.height; ++y) {
                         const uint16_t* in = dst16.RowT(int32_t(y));
                         float* out = dst.RowT(int32_t(y));
                         for (uint32_t i = 0; i < dst.width; ++i)
                             out[i] = float(in[i]) * (1.0f / 65536.0f);
                     }
                     return 0;
                 });
}
