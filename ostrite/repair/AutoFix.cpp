// Automatic repair: dab mask, source search, texture window (completed by
// diffusion where it leaves the image) and repair, in one call.

#include "ostrite/repair/CAutoFix.hpp"

#include "ostrite/repair/detail/ArgbPlanes.hpp"

#include <algorithm>
#include <type_traits>

namespace {

using IBParms = CInwardBlur::CParms;

// Reduces an automatic repair to one basic case by letting AutoFix_ call itself: planar pixels are
// packed into ARGB and unpacked afterwards, and a missing mask is replaced by a painted dab. The
// basic case adds a margin around the rectangle, picks a texture offset if none is given, and
// takes the texture straight from the source or from a scratch grid. The repair bodies then write
// the result to the destination, or into the source itself when there is none. Checks come before
// any allocation, and failures return as status numbers.
template <typename P>
constexpr bool kArgb = std::is_same_v<P, ARGB8> || std::is_same_v<P, ARGB16> || std::is_same_v<P, ARGBF>;

// The branch is chosen at compile time, so the body for the other kind of pixel is not
// instantiated for P.
template <typename P>
int repairBody(const IBParms& p, const CGrNavigatorT<P>& texture, const CGrNavigatorT<P>& src,
               const CGrNavigatorT<P>& dst, const CGrNavigator& mask)
{
    if constexpr (kArgb<P>)
        return CAutoFix::RepairARGB_<P>(p, texture, src, dst, mask);
    else
        return CAutoFix::RepairGray_<P>(p, texture, src, dst, mask);
}

} // namespace

// A sixteenth of the diameter, held between 8 and 127: a diameter of 100 gives 8, 400 gives 25 and
// 4000 gives 127.
uint32_t CAutoFix::Border(uint32_t diameter) noexcept { return std::clamp<uint32_t>(diameter >> 4, 8, 127); }

// A null dst repairs the source in place, and a null mask asks for a dab. Although parms is const,
// a search writes the offset it finds back into it, so a later call with the same parms reuses
// that offset unless both parts are zero.
template <typename P>
int CAutoFix::AutoFix_(const CParms& parms, const CGrNavigatorT<P>& src, const CGrNavigatorT<P>* dst,
                       const CGrNavigator* mask)
{
    if (!parms.memEnv || !ViewHolds<P>(src) || (dst && !ViewHolds<P>(*dst)) || (mask && !mask->valid))
        return int(kStatusBadInput);
    const CRectT<int> R = parms.rect;
    // Signed sizes keep the comparisons with the rectangle's signed edges from turning a negative
    // edge into a huge number.
    const int W = int(src.width), H = int(src.height);
    // R lies inside the source; mask and destination have R's size.
    if (R.Empty() || R.left < 0 || R.top < 0 || R.right > W || R.bottom > H)
        return int(kStatusBadInput);
    if (mask && (int(mask->width) < R.Width() || int(mask->height) < R.Height()))
        return int(kStatusBadInput);
    if (dst && (int(dst->width) < R.Width() || int(dst->height) < R.Height()))
        return int(kStatusBadInput);

    if (src.planes == 3 || src.planes == 4) {
        if constexpr (kArgb<P>) {
            return int(kStatusBadInput);  // no ARGB type holds planes of ARGB pixels
        } else {
            using A = typename ArgbOf<P>::type;
            // The same first channel must be used for packing and unpacking, or the planes would
            // come back in the wrong places.
            const uint32_t k = repair_detail::FirstArgbChannel(src.planes);
            CGrNavigator sg(parms.memEnv, src.width, src.height, sizeof(A), 1, true, 32);
            if (!sg.valid)
                return int(kStatusMemory);
            repair_detail::PlanesToArgb<P>(src, sg, k);
            if (dst) {
                CGrNavigator dg(parms.memEnv, dst->width, dst->height, sizeof(A), 1, true, 32);
                if (!dg.valid)
                    return int(kStatusMemory);
                const CGrNavigatorT<A> dga(dg);
                const int status = AutoFix_<A>(parms, CGrNavigatorT<A>(sg), &dga, mask);
                err_.store(uint32_t(status), std::memory_order_relaxed);
                if (status != 0)
                    return status;
                // Reached only on success, so a failed repair leaves the caller's planes as they
                // were.
                repair_detail::ArgbToPlanes<P>(dg, *dst, k);
            } else {
                // With no destination the repair happens inside the packed copy, which is then
                // unpacked over the source planes.
                const int status = AutoFix_<A>(parms, CGrNavigatorT<A>(sg), nullptr, mask);
                err_.store(uint32_t(status), std::memory_order_relaxed);
                if (status != 0)
                    return status;
                repair_detail::ArgbToPlanes<P>(sg, src, k);
            }
            return 0;
        }
    }

    if (!mask) {
        // A dab of the brush's diameter, leaning away from the image's left
        // and top edges. Radii below 2 cannot make a dab.
        if (parms.diameter < 4)
            return int(kStatusBadInput);
        CGrNavigator dab(parms.memEnv, uint32_t(R.Width()), uint32_t(R.Height()), 1, 1, true, 32);
        if (!dab.valid)
            return int(kStatusMemory);
        const int half = int(parms.diameter >> 1);
        // The centre is relative to the mask. When R.left is 0, R.right equals the mask's width,
        // so the centre is measured back from the right side. A brush of diameter 40 cut by the
        // left edge to a width of 30 gets its centre at 10, while away from that edge it sits at
        // 20.
        const float cx = float(R.left != 0 ? half : R.right - half);
        const float cy = float(R.top != 0 ? half : R.bottom - half);
        DabMask(CNav8(dab), cx, cy, float(half), 1.0f);
        return AutoFix_<P>(parms, src, dst, &dab);
    }

    // O is the rectangle with its full margin and may leave the image; C is the part inside. With
    // R from 100 to 150, a diameter of 200 and an image 155 wide, b is 12, O spans 88 to 162 and C
    // ends at 155, so the left margin below is 12 and the right one 5.
    const int b = int(Border(parms.diameter));
    const CRectT<int> O(R.left - b, R.top - b, R.right + b, R.bottom + b);
    const CRectT<int> C = O.Clipped(W, H);
    const CGrNavigatorT<P> working(CGrNavigator(src, &C));
    const CGrNavigatorT<P> onR(CGrNavigator(src, &R));
    const CGrNavigatorT<P>& output = dst ? *dst : onR;
    IBParms ib;
    ib.memEnv = parms.memEnv;
    ib.left = uint32_t(R.left - C.left);
    ib.top = uint32_t(R.top - C.top);
    ib.right = uint32_t(C.right - R.right);
    ib.bottom = uint32_t(C.bottom - R.bottom);
    ib.maxScale = 0;
    ib.threshold = parms.threshold;
    ib.channel = parms.channel;
    ib.softness = parms.softness;
    ib.useDifference = false;
    ib.blendThroughMask = true;
    ib.repairEdges = parms.repairEdges;

    // Leaves before the offset is looked at, so a blur neither searches nor changes the caller's
    // parms.
    if (parms.blurOnly)
        return int(CInwardBlur::InwardBlur(ib, working, output, mask));

    // Two zero offsets mean "search". The window searched has the size of O, so the margin is
    // judged too. The search returns a centre, which is turned into a shift: centre 300 for R from
    // 100 to 150 gives 300 - 25 - 100 = 175.
    if (parms.offsetX == 0 && parms.offsetY == 0) {
        const CPointT f = FindSmooth(parms.memEnv, src, O.Width(), O.Height(), parms.channel);
        parms.offsetX = f.x - R.Width() / 2 - R.left;
        parms.offsetY = f.y - R.Height() / 2 - R.top;
    }
    // The sums are made in 64 bits because a caller's offset may be near the int limits. Holding
    // them to half the int range leaves room to add the width and height below.
    const int64_t tl = int64_t(R.left) + parms.offsetX - b, tt = int64_t(R.top) + parms.offsetY - b;
    if (tl < INT32_MIN / 2 || tl > INT32_MAX / 2 || tt < INT32_MIN / 2 || tt > INT32_MAX / 2)
        return int(kStatusBadInput);
    const CRectT<int> T { int(tl), int(tt), int(tl) + O.Width(), int(tt) + O.Height() };
    // A texture window wholly inside the image is read where it lies, without a copy.
    if (T.left >= 0 && T.top >= 0 && T.right <= W && T.bottom <= H)
        return repairBody<P>(ib, CGrNavigatorT<P>(CGrNavigator(src, &T)), working, output, *mask);

    const CRectT<int> V = T.Clipped(W, H);
    // Nothing of the window is in the image, so there is nothing to diffuse from and the inward
    // blur fills the rectangle instead.
    if (V.Empty())
        return int(CInwardBlur::InwardBlur(ib, working, output, mask));
    CGrNavigator tex(parms.memEnv, uint32_t(T.Width()), uint32_t(T.Height()), sizeof(P), 1, true, 32);
    if (!tex.valid)
        return int(kStatusMemory);
    // The visible part in the scratch grid's own coordinates: a window from -10 to 64 has V from 0
    // to 64 and moved from 10 to 74.
    const CRectT<int> moved(V.left - T.left, V.top - T.top, V.right - T.left, V.bottom - T.top);
    tex.Copy(src, &V, &moved);
    const CGrNavigatorT<P> texture(tex);
    // Must run after the copy and before the repair, because the pixels outside moved have no
    // image content until they are diffused from it.
    const uint32_t status = CInwardBlur::Diffuse(texture, moved, parms.memEnv);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return int(status);
    return repairBody<P>(ib, texture, working, output, *mask);
}

// The public overloads fix the pixel type and forward; these calls are what instantiate AutoFix_.
int CAutoFix::AutoFix(const CParms& p, const CNav8& s, const CNav8* d, const CGrNavigator* m)
{
    return AutoFix_<uint8_t>(p, s, d, m);
}
int CAutoFix::AutoFix(const CParms& p, const CNav16& s, const CNav16* d, const CGrNavigator* m)
{
    return AutoFix_<uint16_t>(p, s, d, m);
}
int CAutoFix::AutoFix(const CParms& p, const CNavF& s, const CNavF* d, const CGrNavigator* m)
{
    return AutoFix_<float>(p, s, d, m);
}
int CAutoFix::AutoFix(const CParms& p, const CNavARGB8& s, const CNavARGB8* d, const CGrNavigator* m)
{
    return AutoFix_<ARGB8>(p, s, d, m);
}
int CAutoFix::AutoFix(const CParms& p, const CNavARGB16& s, const CNavARGB16* d, const CGrNavigator* m)
{
    return AutoFix_<ARGB16>(p, s, d, m);
}
int CAutoFix::AutoFix(const CParms& p, const CNavARGBF& s, const CNavARGBF* d, const CGrNavigator* m)
{
    return AutoFix_<ARGBF>(p, s, d, m);
}
