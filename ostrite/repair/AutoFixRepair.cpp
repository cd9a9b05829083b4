// Repair: smooth texture (median shortcut or inward blur), smooth source
// (inward blur), then the composite of the texture's detail on the smooth
// source through the mask.

#include "ostrite/repair/BlendThroughMask.hpp"
#include "ostrite/repair/CAutoFix.hpp"
#include "ostrite/repair/detail/ArgbPlanes.hpp"
#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <algorithm>
#include <type_traits>

namespace {

using IBParms = CInwardBlur::CParms;

// Splits a texture into smooth part and detail, and lays that detail over a smoothed source. Both
// repair bodies follow one path: check the sizes, allocate two grids of the mask's size, smooth
// the texture, smooth the source, then composite. The destination is not written before that last
// step, so an earlier failure leaves it unchanged. Planar input takes a detour through ARGB grids
// and the ARGB body. The status of each stage is stored in err_ and ends the repair when it is not
// zero.
template <typename T>
uint32_t median(CMemEnv* env, uint32_t radius, const CGrNavigator& src, const CGrNavigator& dst)
{
    CMedian::CParms mp;
    mp.memEnv = env;
    mp.radius = float(radius);
    return CMedian::Median(mp, CGrNavigatorT<T, 1ul>(src), CGrNavigatorT<T, 1ul>(dst), nullptr);
}

// Both the texture and the source are smoothed through this, with the margins in p telling where
// the mask's area lies inside src.
template <typename T>
uint32_t blur(const IBParms& p, const CGrNavigatorT<T>& src, const CGrNavigator& dst, const CGrNavigator& mask)
{
    return CInwardBlur::InwardBlur(p, src, CGrNavigatorT<T>(dst), &mask);
}

// The checks shared by both bodies: texture and source cover the destination
// with the margins, the mask covers the destination.
template <typename P>
bool repairFits(const IBParms& p, const CGrNavigator& texture, const CGrNavigator& src, const CGrNavigator& dst,
                const CGrNavigator& mask)
{
    // The geometry is tested twice with the same margins, once for the source and once for the
    // texture, because either may have its own size.
    return ViewHolds<P>(texture) && ViewHolds<P>(src) && ViewHolds<P>(dst) && mask.valid
        && CInwardBlur::GeometryFits(p, src, dst, &mask) && CInwardBlur::GeometryFits(p, texture, dst, &mask);
}

bool maskDepthKnown(const CGrNavigator& mask)
{
    return mask.pixelBytes == 1 || mask.pixelBytes == 2 || mask.pixelBytes == 4;
}

// The median shortcut applies when the texture is the mask grown by m on
// every side, m is not 1, and the median can take the radius.
bool medianShortcut(uint32_t m, const CGrNavigator& texture, const CGrNavigator& mask)
{
    // The limit on m is tested first, which keeps 2 * m small, and the sums are made in 64 bits so
    // that they cannot wrap. A mask 50 wide with m = 8 needs a texture 66 wide, since the median
    // loses its radius on each side and must come out at the mask's size.
    return m != 1 && m <= CAutoFix::kMaxMedianRadius && uint64_t(texture.width) == uint64_t(mask.width) + 2 * m
        && uint64_t(texture.height) == uint64_t(mask.height) + 2 * m;
}

} // namespace

// Returns bad input when the views do not fit and a memory status when a grid cannot be made; a
// mask of unknown depth counts as success with nothing drawn.
template <typename P>
int CAutoFix::RepairARGB_(const IBParms& parms, const CGrNavigatorT<P>& texture, const CGrNavigatorT<P>& src,
                          const CGrNavigatorT<P>& dst, const CGrNavigator& mask)
{
    using C = typename ChannelOf<P>::type;
    if (!repairFits<P>(parms, texture, src, dst, mask))
        return int(kStatusBadInput);
    if (!maskDepthKnown(mask))
        return 0;  // no composite form for this mask: the destination stays as it is
    // The larger side margin counts because the image's edge may have cut one of them. With left 0
    // and right 8, m is 8, and a texture that kept its full margin still qualifies for the median.
    // Top and bottom need no part in it, as the height is checked against m as well.
    const uint32_t m = std::max(parms.left, parms.right);
    CGrNavigator smoothTexture(parms.memEnv, mask.width, mask.height, sizeof(P), 1, true, 32);
    CGrNavigator smoothSource(parms.memEnv, mask.width, mask.height, sizeof(P), 1, true, 32);
    if (!smoothTexture.valid || !smoothSource.valid)
        return int(kStatusMemory);
    IBParms local = parms;
    // The mask is applied once, in the composite, so both smoothing passes run with blending off.
    // Edge repair is off for the texture and given back its requested value only for the source.
    local.blendThroughMask = false;
    local.repairEdges = false;
    uint32_t status;
    if (medianShortcut(m, texture, mask)) {
        // The median works on views of one channel, so each channel is taken out, filtered and put
        // back. One pair of grids serves all four channels, which is why each result must be
        // stored before the next channel is loaded.
        CGrNavigator in(parms.memEnv, texture.width, texture.height, sizeof(C), 1, true, 32);
        CGrNavigator out(parms.memEnv, mask.width, mask.height, sizeof(C), 1, true, 32);
        if (!in.valid || !out.valid)
            return int(kStatusMemory);
        for (uint32_t c = 0; c < 4; ++c) {
            repair_detail::ArgbChannelOut<C>(texture, c, in);
            status = median<C>(parms.memEnv, m, in, out);
            err_.store(status, std::memory_order_relaxed);
            if (status != 0)
                return int(status);
            repair_detail::ArgbChannelIn<C>(out, smoothTexture, c);
        }
    } else {
        // The general way, used when the margins or sizes do not suit the median, for instance
        // when m is 1.
        status = blur<P>(local, texture, smoothTexture, mask);
        err_.store(status, std::memory_order_relaxed);
        if (status != 0)
            return int(status);
    }
    local.repairEdges = parms.repairEdges;
    status = blur<P>(local, src, smoothSource, mask);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return int(status);
    // Both smooth grids are complete by now. That order matters when dst lies inside src, as in a
    // repair in place: writing earlier would feed repaired pixels into the source's blur.
    CompositeAnyMask<P>(parms, texture, src, CGrNavigatorT<P>(smoothTexture), CGrNavigatorT<P>(smoothSource),
                        dst, mask);
    return 0;
}

// Takes single-plane samples directly and sends three or four planes through RepairARGB_, so that
// the channels are repaired together.
template <typename T>
int CAutoFix::RepairGray_(const IBParms& parms, const CGrNavigatorT<T>& texture, const CGrNavigatorT<T>& src,
                          const CGrNavigatorT<T>& dst, const CGrNavigator& mask)
{
    if (dst.planes == 3 || dst.planes == 4) {
        using A = typename ArgbOf<T>::type;
        // Checked on the planar views first, so that views that do not fit cost no allocation or
        // conversion.
        if (!repairFits<T>(parms, texture, src, dst, mask))
            return int(kStatusBadInput);
        const uint32_t k = repair_detail::FirstArgbChannel(dst.planes);
        CGrNavigator tg(parms.memEnv, texture.width, texture.height, sizeof(A), 1, true, 32);
        CGrNavigator sg(parms.memEnv, src.width, src.height, sizeof(A), 1, true, 32);
        CGrNavigator dg(parms.memEnv, dst.width, dst.height, sizeof(A), 1, true, 32);
        if (!tg.valid || !sg.valid || !dg.valid)
            return int(kStatusMemory);
        repair_detail::PlanesToArgb<T>(texture, tg, k);
        repair_detail::PlanesToArgb<T>(src, sg, k);
        // The destination is packed as well because success does not mean that each pixel was
        // written: with a mask of unknown depth RepairARGB_ returns 0 at once, and unpacking must
        // then give back the old content.
        repair_detail::PlanesToArgb<T>(dst, dg, k);
        const int status = RepairARGB_<A>(parms, tg, sg, dg, mask);
        err_.store(uint32_t(status), std::memory_order_relaxed);
        // A failed repair skips the unpacking and leaves the planes untouched.
        if (status == 0)
            repair_detail::ArgbToPlanes<T>(dg, dst, k);
        return status;
    }
    if (!repairFits<T>(parms, texture, src, dst, mask))
        return int(kStatusBadInput);
    if (!maskDepthKnown(mask))
        return 0;
    const uint32_t m = std::max(parms.left, parms.right);
    CGrNavigator smoothTexture(parms.memEnv, mask.width, mask.height, sizeof(T), 1, true, 32);
    CGrNavigator smoothSource(parms.memEnv, mask.width, mask.height, sizeof(T), 1, true, 32);
    if (!smoothTexture.valid || !smoothSource.valid)
        return int(kStatusMemory);
    IBParms local = parms;
    local.blendThroughMask = false;
    local.repairEdges = false;
    // One sample per pixel needs no splitting, so the median reads the texture directly. Either
    // way the result has the mask's size and its status is handled in one place.
    uint32_t status = medianShortcut(m, texture, mask) ? median<T>(parms.memEnv, m, texture, smoothTexture)
                                                       : blur<T>(local, texture, smoothTexture, mask);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return int(status);
    // The source keeps the caller's choice of edge repair, unlike the texture above.
    local.repairEdges = parms.repairEdges;
    status = blur<T>(local, src, smoothSource, mask);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return int(status);
    CompositeAnyMask<T>(parms, texture, src, CGrNavigatorT<T>(smoothTexture), CGrNavigatorT<T>(smoothSource),
                        dst, mask);
    return 0;
}

// AutoFix.cpp calls these bodies but cannot see their definitions, so each pixel type it uses has
// to be instantiated here or the program would not link.
template int CAutoFix::RepairARGB_<ARGB8>(const IBParms&, const CNavARGB8&, const CNavARGB8&, const CNavARGB8&,
                                          const CGrNavigator&);
template int CAutoFix::RepairARGB_<ARGB16>(const IBParms&, const CNavARGB16&, const CNavARGB16&,
                                           const CNavARGB16&, const CGrNavigator&);
template int CAutoFix::RepairARGB_<ARGBF>(const IBParms&, const CNavARGBF&, const CNavARGBF&, const CNavARGBF&,
                                          const CGrNavigator&);
template int CAutoFix::RepairGray_<uint8_t>(const IBParms&, const CNav8&, const CNav8&, const CNav8&,
                                            const CGrNavigator&);
template int CAutoFix::RepairGray_<uint16_t>(const IBParms&, const CNav16&, const CNav16&, const CNav16&,
                                             const CGrNavigator&);
template int CAutoFix::RepairGray_<float>(const IBParms&, const CNavF&, const CNavF&, const CNavF&,
                                          const CGrNavigator&);

// The public overloads choose the body by pixel type. The views go in the order texture, source,
// destination, and t and s must include the margins given in p.
int CAutoFix::Repair(const IBParms& p, const CNav8& t, const CNav8& s, const CNav8& d, const CGrNavigator& m)
{
    return RepairGray_<uint8_t>(p, t, s, d, m);
}
int CAutoFix::Repair(const IBParms& p, const CNav16& t, const CNav16& s, const CNav16& d, const CGrNavigator& m)
{
    return RepairGray_<uint16_t>(p, t, s, d, m);
}
int CAutoFix::Repair(const IBParms& p, const CNavF& t, const CNavF& s, const CNavF& d, const CGrNavigator& m)
{
    return RepairGray_<float>(p, t, s, d, m);
}
int CAutoFix::Repair(const IBParms& p, const CNavARGB8& t, const CNavARGB8& s, const CNavARGB8& d,
                     const CGrNavigator& m)
{
    return RepairARGB_<ARGB8>(p, t, s, d, m);
}
int CAutoFix::Repair(const IBParms& p, const CNavARGB16& t, const CNavARGB16& s, const CNavARGB16& d,
                     const CGrNavigator& m)
{
    return RepairARGB_<ARGB16>(p, t, s, d, m);
}
int CAutoFix::Repair(const IBParms& p, const CNavARGBF& t, const CNavARGBF& s, const CNavARGBF& d,
                     const CGrNavigator& m)
{
    return RepairARGB_<ARGBF>(p, t, s, d, m);
}
