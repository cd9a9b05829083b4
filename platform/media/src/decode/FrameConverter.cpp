// Decoded frames into BGRA8, XRGB8 or ARGB8 memory: scale and YUV matrix,
// orientation, colour space.

#include "platform/media/src/decode/FrameConverter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media::detail {
namespace {

int signOf(int32_t v) noexcept { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The full-range formats the scaler knows under their plain names.
AVPixelFormat plainPixelFormat(AVPixelFormat format, bool* fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// Byte offsets of R, G, B and of the fourth byte in a pixel of the layout.
struct Channels {
    int r, g, b, x;
};
Channels channelsOf(PixelLayout layout) noexcept
{
    switch (layout) {
    case PixelLayout::BGRA8:
        return { 2, 1, 0, 3 };
    case PixelLayout::XRGB8:
    case PixelLayout::ARGB8:
        return { 1, 2, 3, 0 };
    }
    return { 2, 1, 0, 3 };
}

// The frame's own matrix (BT.601 unless it says otherwise) and range.
void matchColour(SwsContext* scaler, const AVFrame& frame, bool fullRange)
{
    const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
        : frame.colorspace == AVCOL_SPC_BT2020_NCL || frame.colorspace == AVCOL_SPC_BT2020_CL ? SWS_CS_BT2020
        : frame.colorspace == AVCOL_SPC_SMPTE240M                                             ? SWS_CS_SMPTE240M
                                                                                              : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
        1 << 16);
}

} // namespace

Orientation Orientation::ofMatrix(const int32_t m[6]) noexcept
{
    const Orientation o { signOf(m[0]), signOf(m[1]), signOf(m[2]), signOf(m[3]) };
    const bool mirrorOrNone = o.b == 0 && o.c == 0 && o.a != 0 && o.d != 0;
    const bool quarter = o.a == 0 && o.d == 0 && o.b != 0 && o.c != 0;
    return mirrorOrNone || quarter ? o : Orientation {};
}

FrameConverter::~FrameConverter() = default;

FrameConverter::Scaler::~Scaler() { sws_freeContext(context); }

SwsContext* FrameConverter::Scaler::forKey(const ScalerKey& wanted)
{
    if (context && key == wanted)
        return context;
    sws_freeContext(context);
    context = sws_getContext(wanted.sourceWidth, wanted.sourceHeight, AVPixelFormat(wanted.sourceFormat), wanted.width, wanted.height,
        AVPixelFormat(wanted.format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    key = context ? wanted : ScalerKey {};
    return context;
}

bool FrameConverter::convert(const AVFrame& frame, int width, int height, PixelLayout layout, Orientation o,
    const cg::ColorSpace* colorSpace, uint8_t* base, size_t rowBytes)
{
    // The picture before turning has the sides of the frame.
    const int w0 = o.swapsSides() ? height : width;
    const int h0 = o.swapsSides() ? width : height;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainPixelFormat(AVPixelFormat(frame.format), &fullRange);
    const AVPixelFormat target = layout == PixelLayout::BGRA8 ? AV_PIX_FMT_BGRA
        : layout == PixelLayout::ARGB8                        ? AV_PIX_FMT_ARGB
                                                              : AV_PIX_FMT_0RGB;
    uint8_t* into = base;
    size_t intoRow = rowBytes;
    if (!o.isIdentity()) {
        intoRow = size_t(w0) * 4;
        turned_.resize(intoRow * size_t(h0));
        into = turned_.data();
    }
    // At the frame's own size the scaler's converters from packed RGB (24,
    // 16 or 15 bits) into a format whose first byte is the pad or alpha
    // (XRGB, ARGB) write every pixel four bytes wide from the pixel's second
    // byte, one byte past the last row's end. Rows that are not subsampled
    // convert independently at that size, so the last row goes through a
    // scaler of its own into a padded scratch row and is copied from there.
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(source);
    const bool lastRowApart = frame.width == w0 && frame.height == h0 && h0 > 1 && described && described->log2_chroma_h == 0;
    const int bodyHeight = lastRowApart ? h0 - 1 : h0;
    const int sourceBodyHeight = lastRowApart ? frame.height - 1 : frame.height;
    SwsContext* body = scaler_.forKey({ frame.width, sourceBodyHeight, source, w0, bodyHeight, target });
    if (!body)
        return false;
    matchColour(body, frame, fullRange);
    uint8_t* planes[4] = { into, nullptr, nullptr, nullptr };
    int strides[4] = { int(intoRow), 0, 0, 0 };
    if (sws_scale(body, frame.data, frame.linesize, 0, sourceBodyHeight, planes, strides) != bodyHeight)
        return false;
    if (lastRowApart) {
        SwsContext* last = lastRow_.forKey({ frame.width, 1, source, w0, 1, target });
        if (!last)
            return false;
        matchColour(last, frame, fullRange);
        const uint8_t* rowPlanes[4] = {};
        for (int i = 0; i < 4; ++i)
            if (frame.data[i])
                rowPlanes[i] = frame.data[i] + ptrdiff_t(frame.linesize[i]) * (h0 - 1);
        // A palette is one table, not rows.
        if (described->flags & AV_PIX_FMT_FLAG_PAL)
            rowPlanes[1] = frame.data[1];
        scratchRow_.resize(size_t(w0) * 4 + kScratchSlack);
        uint8_t* scratch[4] = { scratchRow_.data(), nullptr, nullptr, nullptr };
        int scratchStride[4] = { int(size_t(w0) * 4), 0, 0, 0 };
        if (sws_scale(last, rowPlanes, frame.linesize, 0, 1, scratch, scratchStride) != 1)
            return false;
        std::memcpy(into + size_t(h0 - 1) * intoRow, scratchRow_.data(), size_t(w0) * 4);
    }
    if (!o.isIdentity()) {
        // (x, y) to (a x + c y, b x + d y), moved back to start at 0.
        const int offX = (o.a < 0 ? w0 - 1 : 0) + (o.c < 0 ? h0 - 1 : 0);
        const int offY = (o.b < 0 ? w0 - 1 : 0) + (o.d < 0 ? h0 - 1 : 0);
        const ptrdiff_t stepX = ptrdiff_t(o.a) * 4 + ptrdiff_t(o.b) * ptrdiff_t(rowBytes);
        for (int y = 0; y < h0; ++y) {
            const auto* from = reinterpret_cast<const uint32_t*>(into + size_t(y) * intoRow);
            uint8_t* to = base + size_t(o.c * y + offX) * 4 + size_t(o.d * y + offY) * rowBytes;
            for (int x = 0; x < w0; ++x, to += stepX)
                std::memcpy(to, from + x, 4);
        }
    }
    if (colorSpace && colorSpace->name().utf8() != cg::kCGColorSpaceSRGB)
        applyColorSpace(*colorSpace, layout, width, height, base, rowBytes);
    return true;
}

void FrameConverter::applyColorSpace(const cg::ColorSpace& space, PixelLayout layout, int width, int height, uint8_t* base,
    size_t rowBytes)
{
    if (!transform_ || !transformTo_ || !transformTo_->isEqual(space)) {
        transformTo_ = fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(&space));
        transform_ = cg::ColorTransform::create(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), space,
            cg::kCGRenderingIntentDefault, false);
    }
    if (!transform_ || transform_->isIdentity())
        return;
    const Channels ch = channelsOf(layout);
    working_.resize(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = base + size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            float* w = working_.data() + size_t(x) * 4;
            w[0] = p[ch.r] / 255.0f;
            w[1] = p[ch.g] / 255.0f;
            w[2] = p[ch.b] / 255.0f;
            w[3] = 1.0f;
        }
        transform_->convert(working_.data(), working_.data(), size_t(width));
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + size_t(x) * 4;
            const float* w = working_.data() + size_t(x) * 4;
            p[ch.r] = uint8_t(std::lround(std::clamp(w[0], 0.0f, 1.0f) * 255.0f));
            p[ch.g] = uint8_t(std::lround(std::clamp(w[1], 0.0f, 1.0f) * 255.0f));
            p[ch.b] = uint8_t(std::lround(std::clamp(w[2], 0.0f, 1.0f) * 255.0f));
        }
    }
}

} // namespace media::detail
