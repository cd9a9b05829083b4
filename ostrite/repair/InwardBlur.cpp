// Entry functions of the inward blur and the diffusion built on it.

#include "ostrite/repair/BlendThroughMask.hpp"
#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/Isophotes.hpp"

#include <algorithm>
#include <type_traits>

namespace {

using Parms = CInwardBlur::CParms;

// The primary template has no definition, so an unlisted pixel type fails to compile.
// Four-component pixels are worked on in float, and bytes are widened to 16 bits so that the
// repeated smoothing loses less to rounding.
template <typename P>
struct Working;  // the working buffer's pixel type for a caller's pixel type
template <> struct Working<ARGBF> { using type = ARGBF; };
template <> struct Working<ARGB8> { using type = ARGBF; };
template <> struct Working<ARGB16> { using type = ARGBF; };
template <> struct Working<float> { using type = float; };
template <> struct Working<uint16_t> { using type = uint16_t; };
template <> struct Working<uint8_t> { using type = uint16_t; };

// Fills the buffer from the source's origin, margins included, so the pixels around the
// destination area are there for the fill to grow from.
template <typename P>
void toBuffer(const Parms& p, const CGrNavigatorT<P>& src, const CGrNavigator& buf)
{
    if constexpr (std::is_same_v<P, ARGBF>)
        CInwardBlur::Copy128ToBuffer_(p, src, buf);
    else if constexpr (std::is_same_v<P, ARGB8>)
        CInwardBlur::Copy32ToBuffer_(p, src, CNavARGBF(buf));
    else if constexpr (std::is_same_v<P, ARGB16>)
        CInwardBlur::Copy64ToBuffer_(p, src, buf);
    else if constexpr (std::is_same_v<P, float>)
        CInwardBlur::Copy32ToBuffer_(p, src, CNavF(buf));
    else if constexpr (std::is_same_v<P, uint16_t>)
        CInwardBlur::Copy16ToBuffer_(p, src, buf);
    else
        CInwardBlur::Copy8ToBuffer_(p, src, buf);
}

// Reads the buffer from (left, top) on, so the margins that toBuffer loaded are dropped again.
template <typename P>
void fromBuffer(const Parms& p, const CGrNavigator& buf, const CGrNavigatorT<P>& dst)
{
    if constexpr (std::is_same_v<P, ARGBF>)
        CInwardBlur::CopyBufferTo128_(p, buf, dst);
    else if constexpr (std::is_same_v<P, ARGB8>)
        CInwardBlur::CopyBufferTo32_(p, CNavARGBF(buf), dst);
    else if constexpr (std::is_same_v<P, ARGB16>)
        CInwardBlur::CopyBufferTo64_(p, buf, dst);
    else if constexpr (std::is_same_v<P, float>)
        CInwardBlur::CopyBufferTo32_(p, CNavF(buf), dst);
    else if constexpr (std::is_same_v<P, uint16_t>)
        CInwardBlur::CopyBufferTo16_(p, buf, dst);
    else
        CInwardBlur::CopyBufferTo8_(p, buf, dst);
}

// The signed difference image of the 16-bit and 8-bit members.
template <typename P>
void fillDifference(const CGrNavigator& a, const CGrNavigator& b, const CNavS16& out)
{
    // Both inputs are indexed with the output's coordinates and must be at least as large;
    // inwardBlur checks this before it comes here.
    for (int y = 0; y < int(out.height); ++y)
        for (int x = 0; x < int(out.width); ++x) {
            const int d = int(GetPx<P>(a, x, y)) - int(GetPx<P>(b, x, y));
            // Byte differences are stored at half their 16-bit size, and blurPass doubles them
            // again: 255 * 257 / 2 is 32767 and fits int16_t, where the full 65535 would not.
            // Division truncates toward zero, so -255 gives -32767.
            if constexpr (std::is_same_v<P, uint16_t>)
                out.RowT(y)[x] = int16_t(std::clamp(d, -32767, 32767));
            else
                out.RowT(y)[x] = int16_t(d * 257 / 2);
        }
}

// The order matters: the source is copied into a working buffer, the mask is reduced to known and
// hole states, the optional edge repair runs on both, the pyramid fills the holes, and then the
// result is copied out.
template <typename P>
uint32_t inwardBlur(const Parms& parms, const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& dst,
                    const CGrNavigator* mask, const CGrNavigatorT<P>* diffA, const CGrNavigatorT<P>* diffB)
{
    using W = typename Working<P>::type;
    constexpr bool integerWork = std::is_same_v<W, uint16_t>;
    // Differences count only for 16-bit working buffers and when both images are given; otherwise
    // they are ignored without an error.
    const bool useDiff = integerWork && parms.useDifference && diffA && diffB;
    if (!CInwardBlur::GeometryFits(parms, src, dst, mask) || !ViewHolds<P>(src) || !ViewHolds<P>(dst))
        return kStatusBadInput;
    // The difference grid has the source's size, margins included, so covering just the
    // destination is not enough. Grids that will not be used are not checked.
    if (useDiff
        && (!ViewHolds<P>(*diffA) || !ViewHolds<P>(*diffB) || diffA->width < src.width
            || diffA->height < src.height || diffB->width < src.width || diffB->height < src.height))
        return kStatusBadInput;

    CGrNavigator buf(parms.memEnv, src.width, src.height, sizeof(W), 1, true, 32);
    if (!buf.valid)
        return kStatusMemory;
    CGrNavigator workMask(parms.memEnv, src.width, src.height, 1, 1, true, 32);
    if (!workMask.valid)
        return kStatusMemory;
    const CNav8 wmask(workMask);
    toBuffer<P>(parms, src, buf);
    // Must come before the edge repair and the fill, which both take the working mask. Without a
    // mask nothing is written to it here.
    if (mask)
        CInwardBlur::CopyMaskThreshold_(parms, wmask, mask);
    if (parms.repairEdges) {
        const uint32_t status = CIsophotes::RepairEdges_<P, W>(parms, src, buf, wmask);
        if (status != 0)
            return status;
    }
    uint32_t status;
    if constexpr (integerWork) {
        if (useDiff) {
            // The grid is local to this branch, and diff is a view of it, so the whole recursive
            // fill has to run inside the block.
            CGrNavigator diffGrid(parms.memEnv, src.width, src.height, 2, 1, true, 32);
            if (!diffGrid.valid)
                return kStatusMemory;
            const CNavS16 diff(diffGrid);
            fillDifference<P>(*diffA, *diffB, diff);
            status = CInwardBlur::ProcessBuffer_(parms, CNav16(buf), wmask, &diff, 0);
        } else {
            status = CInwardBlur::ProcessBuffer_(parms, CNav16(buf), wmask, nullptr, 0);
        }
    } else {
        status = CInwardBlur::ProcessBuffer_(parms, CGrNavigatorT<W>(buf), wmask, 0);
    }
    // Records the fill's result, zero included. The earlier returns for bad input, memory and edge
    // repair do not write err_ here.
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    // The destination is written after the fill has succeeded, and the source was copied
    // beforehand, so one view can serve as both, as diffuse does.
    fromBuffer<P>(parms, buf, dst);
    if (parms.blendThroughMask && mask)
        BlendThroughAnyMask<P>(parms, src, dst, *mask);
    return kStatusOK;
}

// Grows the pixels inside rect outwards over the rest of the image, in place, by building a mask
// that marks everything outside the rectangle as hole and running the inward blur with it.
template <typename P>
uint32_t diffuse(const CGrNavigatorT<P>& image, const CRectT<int>& rect, CMemEnv* env)
{
    if (!ViewHolds<P>(image))
        return kStatusBadInput;
    const int W = int(image.width), H = int(image.height);
    const CRectT<int> r = rect.Clipped(W, H);
    if (r.Empty()) {
        // Nothing valid to grow from: the image is cleared.
        image.Zero(nullptr);
        return kStatusOK;
    }
    // Declared before the hole grid so that it is destroyed after it; an environment must outlive
    // the blocks taken from it.
    CMemEnv own;
    CMemEnv* use = env ? env : &own;
    CGrNavigator holes(use, uint32_t(W), uint32_t(H), 1, 1, true, 32);
    if (!holes.valid)
        return kStatusMemory;
    // A mask value at or above the threshold means hole, so 255 goes on the rows above and below
    // the rectangle and on both ends of the rows between. With W 10, left 2 and right 7, columns 0
    // to 1 and 7 to 9 are set. The inside is not written.
    for (int y = 0; y < H; ++y) {
        uint8_t* row = holes.Row(y);
        if (y < r.top || y >= r.bottom) {
            std::memset(row, 255, size_t(W));
            continue;
        }
        std::memset(row, 255, size_t(r.left));
        std::memset(row + r.right, 255, size_t(W - r.right));
    }
    Parms parms;
    parms.memEnv = use;
    // Zero means no limit on the number of levels: halving goes on until a side is 4 pixels or
    // less, so holes far from the rectangle are reached too.
    parms.maxScale = 0;
    parms.threshold = 8.0f;
    parms.channel = 2;
    parms.softness = 0.25f;
    parms.useDifference = false;
    // Blending would need the original source, but here source and destination are the same image
    // and it has been overwritten by then. The margins keep their defaults; GeometryFits accepts
    // equal sizes only if they are zero.
    parms.blendThroughMask = false;
    parms.repairEdges = false;
    if (image.planes == 1)
        return CInwardBlur::InwardBlur(parms, image, image, &holes);
    // Planes are filled one after another with the same hole mask. If one fails, those before it
    // stay changed; with zero planes nothing is done and the result is kStatusOK.
    for (uint32_t p = 0; p < image.planes; ++p) {
        const CGrNavigatorT<P> plane(CGrNavigator(image, p, nullptr));
        const uint32_t status = CInwardBlur::InwardBlur(parms, plane, plane, &holes);
        if (status != 0)
            return status;
    }
    return kStatusOK;
}

} // namespace

uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNavARGBF& s, const CNavARGBF& d, const CGrNavigator* m)
{
    return inwardBlur<ARGBF>(p, s, d, m, nullptr, nullptr);
}

uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNavARGB8& s, const CNavARGB8& d, const CGrNavigator* m)
{
    return inwardBlur<ARGB8>(p, s, d, m, nullptr, nullptr);
}

uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNavARGB16& s, const CNavARGB16& d,
                                 const CGrNavigator* m)
{
    return inwardBlur<ARGB16>(p, s, d, m, nullptr, nullptr);
}

uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNavF& s, const CNavF& d, const CGrNavigator* m)
{
    return inwardBlur<float>(p, s, d, m, nullptr, nullptr);
}

// The images a and b take effect only if both are given and useDifference is set. They then bound
// the filled values so that adding the difference stays within 16 bits.
uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNav16& s, const CNav16& d, const CGrNavigator* m,
                                 const CNav16* a, const CNav16* b)
{
    return inwardBlur<uint16_t>(p, s, d, m, a, b);
}

uint32_t CInwardBlur::InwardBlur(const CParms& p, const CNav8& s, const CNav8& d, const CGrNavigator* m,
                                 const CNav8* a, const CNav8* b)
{
    return inwardBlur<uint8_t>(p, s, d, m, a, b);
}

// The Diffuse overloads change the image in place. A null environment is allowed and is replaced
// by a local one for the call.
uint32_t CInwardBlur::Diffuse(const CNavARGB16& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<ARGB16>(i, r, e); }
uint32_t CInwardBlur::Diffuse(const CNavARGB8& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<ARGB8>(i, r, e); }
uint32_t CInwardBlur::Diffuse(const CNavF& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<float>(i, r, e); }
uint32_t CInwardBlur::Diffuse(const CNav16& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<uint16_t>(i, r, e); }
uint32_t CInwardBlur::Diffuse(const CNav8& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<uint8_t>(i, r, e); }
uint32_t CInwardBlur::Diffuse(const CNavARGBF& i, const CRectT<int>& r, CMemEnv* e) { return diffuse<ARGBF>(i, r, e); }
