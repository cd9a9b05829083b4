// The clone processor and its per-format blends.

#include "ostrite/filters/retouch/DGCloneProcessor.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/filters/retouch/DGBrushStamping.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace {

// Copies pixels from a source area into a destination through a stroke's mask. For each area,
// processConstArea finds and clips the matching destination area, reads its pixels into a buffer,
// rasterises the mask, blends through DGCloneBlendPixels and writes the buffer back. The format
// table drives the blend: it selects the channel type and tells the row loop which channels are
// alpha or padding. The mask and pixel buffers are kept between calls, so the mask has to be
// cleared before it is used again.
enum class ChannelType { U8, U16, F32 };

// One blendable format: channel type and count, and where alpha and the pad
// byte sit (−1: none).
struct CloneFormat {
    ChannelType type;
    int channels;
    int alpha;
    int pad;
};

// Also serves as the test for whether a format can be blended. Colour order does not matter, since
// source and destination share the format: RGBA8 and BGRA8 get the same entry because only the
// alpha and pad positions count.
std::optional<CloneFormat> cloneFormat(int format)
{
    switch (format) {
    case kDGFormatRGB8:
        return CloneFormat { ChannelType::U8, 3, -1, -1 };
    case kDGFormatRGB16:
        return CloneFormat { ChannelType::U16, 3, -1, -1 };
    case kDGFormatRGBf:
        return CloneFormat { ChannelType::F32, 3, -1, -1 };
    case kDGFormatRGBA8:
        return CloneFormat { ChannelType::U8, 4, 3, -1 };
    case kDGFormatRGBA16:
        return CloneFormat { ChannelType::U16, 4, 3, -1 };
    case kDGFormatRGBAf:
        return CloneFormat { ChannelType::F32, 4, 3, -1 };
    case kDGFormatARGB8:
        return CloneFormat { ChannelType::U8, 4, 0, -1 };
    case kDGFormatXRGB8:
        return CloneFormat { ChannelType::U8, 4, -1, 0 };
    case kDGFormatBGRA8:
        return CloneFormat { ChannelType::U8, 4, 3, -1 };
    case kDGFormatBGRX8:
        return CloneFormat { ChannelType::U8, 4, -1, 3 };
    case kDGFormatARGB16:
        return CloneFormat { ChannelType::U16, 4, 0, -1 };
    case kDGFormatI8:
        return CloneFormat { ChannelType::U8, 1, -1, -1 };
    case kDGFormatI16:
        return CloneFormat { ChannelType::U16, 1, -1, -1 };
    case kDGFormatIf:
        return CloneFormat { ChannelType::F32, 1, -1, -1 };
    default:
        return std::nullopt;
    }
}

// Integer channels: normalised in single precision, mixed, scaled back and
// truncated toward zero.
template <class T> struct ChannelMaths {
    static constexpr T kMax = std::numeric_limits<T>::max();
    // With 8-bit s = 200, d = 100 and a mask byte of 128 at full opacity, a is about 0.502 and the
    // result 150.2 becomes 150. The clamp must come before the cast, because converting an
    // out-of-range float to an integer is undefined.
    static T mix(T s, T d, float a)
    {
        const float k = 1.0f / float(kMax);
        const float r = (float(s) * k) * a + (float(d) * k) * (1.0f - a);
        return static_cast<T>(std::clamp(r * float(kMax), 0.0f, float(kMax)));
    }
};

template <> struct ChannelMaths<float> {
    static constexpr float kMax = 1.0f;
    // Only the top is limited; negative results pass through.
    static float mix(float s, float d, float a) { return std::min(s * a + d * (1.0f - a), 1.0f); }
};

// T must match f.type. Row steps are signed byte counts, while s and d advance in units of T, so
// each row must start at an address aligned for T.
template <class T>
void blendRows(const CloneFormat& f, uint64_t w, uint64_t h, const uint8_t* src, int64_t Rs,
    uint8_t* dst, int64_t Rd, const uint8_t* mask, int64_t Rm, DGFloat opacity)
{
    const bool full = opacity == 1;
    const float o = float(opacity);
    const size_t n = size_t(f.channels);
    for (uint64_t j = 0; j < h; ++j) {
        const T* s = reinterpret_cast<const T*>(src + int64_t(j) * Rs);
        T* d = reinterpret_cast<T*>(dst + int64_t(j) * Rd);
        const uint8_t* m = mask + int64_t(j) * Rm;
        for (uint64_t i = 0; i < w; ++i, s += n, d += n) {
            const uint8_t coverage = m[i];
            if (coverage == 0)
                continue;
            // A plain copy keeps the source values exact, without the rounding of the float mix,
            // and is the only path that carries the source's alpha over.
            if (coverage == 255 && full) {
                for (size_t c = 0; c < n; ++c)
                    if (int(c) != f.pad)
                        d[c] = s[c];
                continue;
            }
            // The two factors multiply: a mask byte of 128 at opacity 0.5 gives a of about 0.251.
            const float a = (float(coverage) * (1.0f / 255.0f)) * o;
            for (size_t c = 0; c < n; ++c) {
                if (int(c) == f.pad)
                    continue;
                d[c] = int(c) == f.alpha ? ChannelMaths<T>::kMax
                                         : ChannelMaths<T>::mix(s[c], d[c], a);
            }
        }
    }
}

// The float blends of four- and three-channel pixels.
void call_clonefx4(uint64_t rows, uint64_t columns, const uint8_t* src, int64_t Rs, uint8_t* dst,
    int64_t Rd, const uint8_t* mask, int64_t Rm, DGFloat opacity)
{
    // Rows and columns arrive in the opposite order to blendRows' w and h. The layout written here
    // must agree with the RGBAf entry in cloneFormat.
    blendRows<float>(
        { ChannelType::F32, 4, 3, -1 }, columns, rows, src, Rs, dst, Rd, mask, Rm, opacity);
}

void call_clonefx3(uint64_t rows, uint64_t columns, const uint8_t* src, int64_t Rs, uint8_t* dst,
    int64_t Rd, const uint8_t* mask, int64_t Rm, DGFloat opacity)
{
    blendRows<float>(
        { ChannelType::F32, 3, -1, -1 }, columns, rows, src, Rs, dst, Rd, mask, Rm, opacity);
}

// The builtin answers true on overflow, hence the negation; `out` is then the wrapped value and
// must not be used.
bool subtractFits(int64_t a, int64_t b, int64_t* out) { return !__builtin_sub_overflow(a, b, out); }

} // namespace

bool DGCloneBlendPixels(int format, uint64_t w, uint64_t h, const uint8_t* src, int64_t Rs,
    uint8_t* dst, int64_t Rd, const uint8_t* mask, int64_t Rm, DGFloat opacity)
{
    const auto f = cloneFormat(format);
    if (!f || !src || !dst || !mask)
        return false;
    // The two float formats with several channels go to their own functions, so the last branch is
    // left with If alone.
    if (format == kDGFormatRGBAf)
        call_clonefx4(h, w, src, Rs, dst, Rd, mask, Rm, opacity);
    else if (format == kDGFormatRGBf)
        call_clonefx3(h, w, src, Rs, dst, Rd, mask, Rm, opacity);
    else if (f->type == ChannelType::U8)
        blendRows<uint8_t>(*f, w, h, src, Rs, dst, Rd, mask, Rm, opacity);
    else if (f->type == ChannelType::U16)
        blendRows<uint16_t>(*f, w, h, src, Rs, dst, Rd, mask, Rm, opacity);
    else
        blendRows<float>(*f, w, h, src, Rs, dst, Rd, mask, Rm, opacity);
    return true;
}

fnd::Ref<DGCloneProcessor> DGCloneProcessor::initWithOffset(DGPoint_st offset,
    fnd::Ref<fnd::Object> destination, fnd::Ref<DGBrushStroke> mask, bool closeStroke)
{
    // The raw pointer is taken before the reference is moved away. It stays valid because
    // destObject_ retains the same object for the processor's lifetime. A null destination fails
    // the cast and gives null too.
    auto* pixels = dynamic_cast<DGMutablePixelSource*>(destination.get());
    if (!pixels || !mask)
        return nullptr;
    auto processor = fnd::make<DGCloneProcessor>();
    processor->offset_ = offset;
    processor->destObject_ = std::move(destination);
    processor->dest_ = pixels;
    processor->mask_ = std::move(mask);
    processor->closeStroke_ = closeStroke;
    return processor;
}

void DGCloneProcessor::processConstArea(DGRect_st A, const void* bufferPtr, int64_t Rs, int format)
{
    // The format check has to precede the table lookups below, so that only listed formats are
    // used as an index.
    if (!bufferPtr || DGRectIsEmpty(A) || !cloneFormat(format) || dest_->format() != format)
        return;
    // Bytes per pixel: 16-bit RGBA gives 16 · 4 / 8 = 8.
    const uint64_t P = uint64_t(DGBitsPerComponentsPtr[format]) * DGComponentCountsPtr[format] / 8;

    // The destination area, clipped to the destination's extent, and the
    // part of the source area that maps onto it.
    DGRect_st Q = A;
    // A source area at x = 500 with offset 30 maps to x = 470. An area whose shifted origin does
    // not fit in 64 bits is skipped.
    if (!subtractFits(A.origin.x, offset_.x, &Q.origin.x)
        || !subtractFits(A.origin.y, offset_.y, &Q.origin.y))
        return;
    const DGRect_st E = dest_->extent();
    const DGRect_st Qc = DGIntersectionRect(Q, E);
    if (DGRectIsEmpty(Qc))
        return;
    // Skips the source pixels whose destination was clipped off: if Q starts at x = −20 and the
    // extent at 0, S moves 20 pixels into each row.
    const uint8_t* S = static_cast<const uint8_t*>(bufferPtr) + (Qc.origin.y - Q.origin.y) * Rs
        + (Qc.origin.x - Q.origin.x) * int64_t(P);
    const uint64_t w = Qc.size.width, h = Qc.size.height;

    // Buffer rows are padded to multiples of 64 bytes: 100 pixels of 4 bytes take 448 instead of
    // 400, and their mask row takes 128.
    const uint64_t Rd = dgretouch::roundUp(P * w, 64);
    const uint64_t Rm = dgretouch::roundUp(w, 64);
    try {
        // The buffers grow but never shrink. When memory runs out the area is skipped, with the
        // destination still untouched.
        if (maskBuffer_.size() < Rm * h)
            maskBuffer_.resize(Rm * h, 0);
        if (destBuffer_.size() < Rd * h)
            destBuffer_.resize(Rd * h, 0);
    } catch (const std::bad_alloc&) {
        return;
    }

    // The current pixels are needed both for mixing and because the whole rectangle is written
    // back, uncovered pixels included.
    DGGetPixelsForArea(dest_, Qc, destBuffer_.data(), int64_t(Rd));
    // On the first drawing the resize has just filled the buffer with zeros. Later it holds the
    // previous area's mask, even after growing, and stamps would blend onto those bytes.
    if (needsToClearMask_)
        std::memset(maskBuffer_.data(), 0, Rm * h);
    // Flips y into the stroke's upward rows: in an extent 100 high starting at 0, an area at y =
    // 10 with h = 20 starts at 100 − 20 − 10 = 70. Its top mask row, 89, then matches engine row
    // 10.
    const DGRect_st maskRect
        = DGMakeRect(Qc.origin.x - E.origin.x, DGRectMaxY(E) - int64_t(h) - Qc.origin.y, w, h);
    mask_->rasterizeToMask(maskRect, maskBuffer_.data(), int64_t(Rm), 1, closeStroke_, -1, nullptr,
        kDGBrushStrokePressureModeRadius, false);
    needsToClearMask_ = true;

    // The mask is rasterised without the stroke's opacity, so this is the one place where it is
    // applied.
    DGCloneBlendPixels(format, w, h, S, Rs, destBuffer_.data(), int64_t(Rd), maskBuffer_.data(),
        int64_t(Rm), mask_->opacity());
    DGSetPixelsForArea(dest_, Qc, destBuffer_.data(), int64_t(Rd));
}

FND_DEFINE_CLASS(DGCloneProcessor)
