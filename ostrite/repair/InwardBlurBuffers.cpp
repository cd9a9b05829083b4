// The inward blur's record check, conversions into and out of the working
// buffer, the mask threshold and AutoCrop.

#include "ostrite/repair/BlendThroughMask.hpp"
#include "ostrite/repair/CInwardBlur.hpp"

#include <algorithm>

bool CInwardBlur::CParms::Valid() const noexcept
{
    // The OR has a bit at position 16 or above exactly when one of the margins has, so one
    // comparison bounds all four: 65535 | 1 passes, 65536 | 1 does not.
    return memEnv && memEnv->Valid() && (left | top | right | bottom) < 65536 && maxScale <= 4096;
}

// The source must cover the destination plus its margins, while the mask needs to cover just the
// destination, because its origin is the destination's origin. The copies below index without
// further checks and depend on this.
bool CInwardBlur::GeometryFits(const CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
                               const CGrNavigator* mask) noexcept
{
    if (!parms.memEnv || !src.valid || !dst.valid || (mask && !mask->valid))
        return false;
    // The sum is formed in 64 bits so that a huge margin cannot wrap to a small number and pass. A
    // destination 10 wide with margins of 2 and 2 needs a source at least 14 wide.
    if (uint64_t(parms.left) + dst.width + parms.right > src.width)
        return false;
    if (uint64_t(parms.top) + dst.height + parms.bottom > src.height)
        return false;
    if (mask && (mask->width < dst.width || mask->height < dst.height))
        return false;
    return true;
}

namespace {

// Walks the working buffer's full size, reading the source at the same place.
template <typename S, typename B, typename F>
void intoBuffer(const CGrNavigator& src, const CGrNavigator& buf, F convert)
{
    // Taking the smaller of the two sizes keeps both accesses in range; buffer pixels beyond the
    // source are left as they were.
    const int w = int(std::min(src.width, buf.width)), h = int(std::min(src.height, buf.height));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPx<B>(buf, x, y, convert(GetPx<S>(src, x, y)));
}

// Walks the destination, reading the buffer at (x + left, y + top).
template <typename B, typename D, typename F>
void outOfBuffer(const CInwardBlur::CParms& p, const CGrNavigator& buf, const CGrNavigator& dst, F convert)
{
    // There is no clamping here: the buffer must reach left + width and top + height, which holds
    // for a buffer of the source's size once GeometryFits has passed.
    for (int y = 0; y < int(dst.height); ++y)
        for (int x = 0; x < int(dst.width); ++x)
            SetPx<D>(dst, x, y, convert(GetPx<B>(buf, x + int(p.left), y + int(p.top))));
}

// Written as a negated test so that NaN gives 0 as well. The upper bound is tested before the
// conversion, because converting a float beyond the range of the integer type is undefined.
inline uint32_t clampTrunc(float v, float top)
{
    if (!(v > 0))
        return 0;
    return v >= top ? uint32_t(top) : uint32_t(v);
}

} // namespace

int CInwardBlur::Copy8ToBuffer_(const CParms&, const CNav8& src, const CNav16& buf)
{
    // Multiplying by 257 repeats the byte in both halves, so 0 stays 0, 255 becomes 65535 and 128
    // becomes 0x8080. The shift by 8 in CopyBufferTo8_ then returns an untouched pixel exactly.
    intoBuffer<uint8_t, uint16_t>(src, buf, [](uint8_t v) { return uint16_t(v * 257); });
    return 0;
}

int CInwardBlur::CopyBufferTo8_(const CParms& p, const CNav16& buf, const CNav8& dst)
{
    outOfBuffer<uint16_t, uint8_t>(p, buf, dst, [](uint16_t v) { return uint8_t(v >> 8); });
    return 0;
}

int CInwardBlur::Copy16ToBuffer_(const CParms&, const CNav16& src, const CNav16& buf)
{
    intoBuffer<uint16_t, uint16_t>(src, buf, [](uint16_t v) { return v; });
    return 0;
}

int CInwardBlur::CopyBufferTo16_(const CParms& p, const CNav16& buf, const CNav16& dst)
{
    outOfBuffer<uint16_t, uint16_t>(p, buf, dst, [](uint16_t v) { return v; });
    return 0;
}

int CInwardBlur::Copy32ToBuffer_(const CParms&, const CNavF& src, const CNavF& buf)
{
    intoBuffer<float, float>(src, buf, [](float v) { return v; });
    return 0;
}

int CInwardBlur::CopyBufferTo32_(const CParms& p, const CNavF& buf, const CNavF& dst)
{
    // Values pass through without a clamp, so anything outside 0 to 1 in the source survives the
    // round trip.
    outOfBuffer<float, float>(p, buf, dst, [](float v) { return v; });
    return 0;
}

int CInwardBlur::Copy32ToBuffer_(const CParms&, const CNavARGB8& src, const CNavARGBF& buf)
{
    // The top byte becomes component 0 and the factor is about 1/255. Going back, 128 becomes
    // 0.50196, times 255.9 is 128.45, and truncation restores 128; the factor above 255 makes up
    // for truncating.
    intoBuffer<ARGB8, ARGBF>(src, buf, [](ARGB8 v) {
        const float f = 0.003921569f;
        return ARGBF { float((v >> 24) & 255) * f, float((v >> 16) & 255) * f, float((v >> 8) & 255) * f,
                       float(v & 255) * f };
    });
    return 0;
}

int CInwardBlur::CopyBufferTo32_(const CParms& p, const CNavARGBF& buf, const CNavARGB8& dst)
{
    // Each component × 255.9, truncated, clamped to 0..255 (out-of-range
    // floats would otherwise wrap: 1.01 to 2, −0.01 to 254).
    outOfBuffer<ARGBF, ARGB8>(p, buf, dst, [](ARGBF v) {
        ARGB8 out = 0;
        // Component 0 goes back to the top byte, mirroring the order in Copy32ToBuffer_.
        for (int i = 0; i < 4; ++i)
            out |= clampTrunc(v[i] * 255.9f, 255.0f) << (24 - 8 * i);
        return out;
    });
    return 0;
}

int CInwardBlur::Copy64ToBuffer_(const CParms&, const CNavARGB16& src, const CNavARGBF& buf)
{
    intoBuffer<ARGB16, ARGBF>(src, buf, [](ARGB16 v) {
        // Components are taken in memory order through memcpy, and CopyBufferTo64_ writes them
        // back the same way, so the order holds whatever the byte order of the machine.
        uint16_t c[4];
        std::memcpy(c, &v, 8);
        const float f = 1.5258789e-5f;
        return ARGBF { float(c[0]) * f, float(c[1]) * f, float(c[2]) * f, float(c[3]) * f };
    });
    return 0;
}

int CInwardBlur::CopyBufferTo64_(const CParms& p, const CNavARGBF& buf, const CNavARGB16& dst)
{
    outOfBuffer<ARGBF, ARGB16>(p, buf, dst, [](ARGBF v) {
        uint16_t c[4];
        // The factor here and the 1/65536 on the way in are powers of two, so 16-bit values return
        // exactly. A float of 1.0 gives 65536, which would wrap to 0 without the clamp at 65535.
        for (int i = 0; i < 4; ++i)
            c[i] = uint16_t(clampTrunc(v[i] * 65536.0f, 65535.0f));
        ARGB16 out;
        std::memcpy(&out, c, 8);
        return out;
    });
    return 0;
}

int CInwardBlur::Copy128ToBuffer_(const CParms&, const CNavARGBF& src, const CNavARGBF& buf)
{
    intoBuffer<ARGBF, ARGBF>(src, buf, [](ARGBF v) { return v; });
    return 0;
}

int CInwardBlur::CopyBufferTo128_(const CParms& p, const CNavARGBF& buf, const CNavARGBF& dst)
{
    outOfBuffer<ARGBF, ARGBF>(p, buf, dst, [](ARGBF v) { return v; });
    return 0;
}

namespace {

template <typename M, typename T>
void thresholdInto(const CInwardBlur::CParms& p, const CNav8& work, const CGrNavigator& mask, T limit)
{
    // The mask's first pixel lies at (left, top) of the working mask. If a margin exceeds the
    // working size, w or h turns out negative and the loops do nothing.
    const int ox = int(p.left), oy = int(p.top);
    const int w = std::min(int(mask.width), int(work.width) - ox);
    const int h = std::min(int(mask.height), int(work.height) - oy);
    // Below the limit is known (7, all three state bits), the rest is hole (0). For float masks a
    // NaN compares false and so counts as hole.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            work.Row(y + oy)[x + ox] = GetPx<M>(mask, x, y) < limit ? 7 : 0;
    // The margins are known.
    const int W = int(work.width), H = int(work.height);
    // Limited to the working size so that the fill from W - right cannot start before the row. The
    // margins are set after the mask because a mask larger than the destination also writes into
    // the right and bottom margins.
    const int right = int(std::min<uint32_t>(p.right, uint32_t(W)));
    const int bottom = int(std::min<uint32_t>(p.bottom, uint32_t(H)));
    for (int y = 0; y < H; ++y) {
        uint8_t* row = work.Row(y);
        if (y < oy || y >= H - bottom) {
            std::memset(row, 7, size_t(W));
            continue;
        }
        // With W 10, left 2 and right 3, columns 0 to 1 and 7 to 9 become known and the mask's
        // result stays in 2 to 6.
        std::memset(row, 7, size_t(std::min(ox, W)));
        if (right > 0)
            std::memset(row + W - right, 7, size_t(right));
    }
}

} // namespace

int CInwardBlur::CopyMaskThreshold_(const CParms& p, const CNav8& work, const CNav8& mask)
{
    thresholdInto<uint8_t>(p, work, mask, MaskThreshold8(p.threshold));
    return 0;
}

int CInwardBlur::CopyMaskThreshold_(const CParms& p, const CNav8& work, const CNav16& mask)
{
    thresholdInto<uint16_t>(p, work, mask, MaskThreshold16(p.threshold));
    return 0;
}

int CInwardBlur::CopyMaskThreshold_(const CParms& p, const CNav8& work, const CNavF& mask)
{
    thresholdInto<float>(p, work, mask, MaskThresholdF(p.threshold));
    return 0;
}

int CInwardBlur::CopyMaskThreshold_(const CParms& p, const CNav8& work, const CGrNavigator* mask)
{
    if (!mask)
        return 0;
    // The pixel size alone picks the type, so 4 bytes are read as float. Any other size returns 0
    // and leaves the working mask untouched, as a null mask does.
    switch (mask->pixelBytes) {
    case 1:
        return CopyMaskThreshold_(p, work, CNav8(*mask));
    case 2:
        return CopyMaskThreshold_(p, work, CNav16(*mask));
    case 4:
        return CopyMaskThreshold_(p, work, CNavF(*mask));
    default:
        return 0;
    }
}

namespace {

template <typename T>
CRectT<int> autoCrop(const CGrNavigator& img)
{
    const int W = int(img.width), H = int(img.height);
    if (W == 0 || H == 0)
        return CRectT<int>(W, H, 1, 1);
    // The top-left pixel stands for the border colour, and comparison is exact: one level of noise
    // in the border already counts as content.
    const T ref = GetPx<T>(img, 0, 0);
    auto rowDiffers = [&](int y) {
        for (int x = 0; x < W; ++x)
            if (GetPx<T>(img, x, y) != ref)
                return true;
        return false;
    };
    int top = 0;
    while (top < H && !rowDiffers(top))
        ++top;
    // A uniform image gives left W and top H with right and bottom 1, a rectangle without area
    // that callers can tell from a real crop.
    if (top == H)
        return CRectT<int>(W, H, 1, 1);
    int bottom = H - 1;
    // Needs no lower bound: row top is known to differ, so the loop stops there at the latest.
    while (!rowDiffers(bottom))
        --bottom;
    // Each row is searched only outside the bounds found so far. With differing pixels at (3, 2)
    // and (6, 5), row 2 sets both bounds to 3, row 5 moves right to 6, and the result is (3, 2, 7,
    // 6), right and bottom exclusive.
    int left = W, right = -1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < left; ++x)
            if (GetPx<T>(img, x, y) != ref) {
                left = x;
                break;
            }
        for (int x = W - 1; x > right; --x)
            if (GetPx<T>(img, x, y) != ref) {
                right = x;
                break;
            }
    }
    return CRectT<int>(left, top, right + 1, bottom + 1);
}

} // namespace

CRectT<int> CInwardBlur::AutoCrop(const CNav8& image) { return autoCrop<uint8_t>(image); }

CRectT<int> CInwardBlur::AutoCrop(const CNav16& image) { return autoCrop<uint16_t>(image); }
