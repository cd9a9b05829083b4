// The final write's JPEG-to-video conversion against the scaler's own
// (full-range BT.601 through RGB to limited-range BT.709) on patches of
// saturated colours, greys and the range's ends; and which frames it takes.

#include "platform/media/src/export/ExportYuv.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// av_frame_free wants the address of a pointer so that it can null it. The by-value parameter
// gives it a local one, and the buffers go with the frame.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Format and size must be set before av_frame_get_buffer, which derives the planes from them.
// Alignment 0 lets the library pad the rows, so the tests address pixels through linesize, never
// through width. The pixels start uninitialised, and a failed allocation is recorded but the frame
// is still returned.
FramePtr makeFrame(AVPixelFormat format, int width, int height)
{
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// Must stay even: a patch is 16 luma samples wide but 8 chroma samples, and its centre must lie
// clear of the blended edges in both.
constexpr int kPatch = 16;

struct Patch {
    uint8_t y, cb, cr; // full-range BT.601
};
// Black, white, mid grey, red, green, blue, yellow, a skin tone, a dark blue.
const Patch kPatches[] = { { 0, 128, 128 }, { 255, 128, 128 }, { 128, 128, 128 }, { 76, 85, 255 }, { 150, 44, 21 },
    { 29, 255, 107 }, { 226, 0, 149 }, { 170, 110, 150 }, { 40, 170, 110 } };

} // namespace

TEST(ExportYuv, MatchesTheScalerOnColourPatches)
{
    const int count = int(std::size(kPatches));
    const int width = kPatch * count, height = kPatch;
    FramePtr jpeg = makeFrame(AV_PIX_FMT_YUVJ420P, width, height);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < height; ++y)
            std::fill_n(jpeg->data[0] + y * jpeg->linesize[0] + i * kPatch, kPatch, kPatches[i].y);
        // The chroma planes of 4:2:0 are half as wide and half as high: patch 1 starts at luma
        // column 16 but at chroma column 8, and fills 8 columns of 8 rows.
        for (int y = 0; y < height / 2; ++y) {
            std::fill_n(jpeg->data[1] + y * jpeg->linesize[1] + i * kPatch / 2, kPatch / 2, kPatches[i].cb);
            std::fill_n(jpeg->data[2] + y * jpeg->linesize[2] + i * kPatch / 2, kPatch / 2, kPatches[i].cr);
        }
    }
    FramePtr ours = makeFrame(AV_PIX_FMT_YUV420P, width, height), theirs = makeFrame(AV_PIX_FMT_YUV420P, width, height);
    ASSERT_TRUE(media::detail::canConvertJpegToVideoYuv(*jpeg, *ours));
    media::detail::convertJpegToVideoYuv(*jpeg, *ours);

    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUVJ420P, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(scaler);
    // Source matrix and range (1 is full), then destination matrix and range (0 is limited), then
    // neutral brightness, contrast and saturation, the last two in 16.16 fixed point. Without this
    // call the scaler would not be told of the change of matrix to BT.709.
    sws_setColorspaceDetails(
        scaler, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    sws_scale(scaler, jpeg->data, jpeg->linesize, 0, height, theirs->data, theirs->linesize);
    sws_freeContext(scaler);

    // Patch centres (the scaler blends chroma across patch edges).
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("patch " + std::to_string(i));
        const int x = i * kPatch + kPatch / 2, y = kPatch / 2;
        // Two levels of slack cover different rounding in the two conversions. Patch 1 is read at
        // luma column 24 and chroma column 12.
        EXPECT_NEAR(ours->data[0][y * ours->linesize[0] + x], theirs->data[0][y * theirs->linesize[0] + x], 2);
        for (int p = 1; p < 3; ++p)
            EXPECT_NEAR(ours->data[p][y / 2 * ours->linesize[p] + x / 2], theirs->data[p][y / 2 * theirs->linesize[p] + x / 2], 2)
                << "plane " << p;
    }
    // The ends of the range land on the video range's ends, grey stays grey.
    EXPECT_EQ(ours->data[0][kPatch / 2], 16);
    // Column 24 lies in the white patch: 16 + 255 * 219 / 255 = 235, with no slack here.
    EXPECT_EQ(ours->data[0][kPatch + kPatch / 2], 235);
    EXPECT_EQ(ours->data[1][kPatch / 4], 128);
    EXPECT_EQ(ours->data[2][kPatch / 4], 128);
}

TEST(ExportYuv, TakesOnlyFullRangeBT601FramesOfTheSameSize)
{
    // The accepted rows show full range told either by the pixel format or by the range field. The
    // refused ones bring, in order, limited range, a BT.709 matrix, 4:2:2 chroma, a width of 32
    // against 64, and a full-range destination.
    struct Case {
        AVPixelFormat from;
        AVColorRange range;
        AVColorSpace space;
        int width;
        AVPixelFormat to;
        bool taken;
    } cases[] = {
        { AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, 64, AV_PIX_FMT_YUV420P, true },
        { AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 64, AV_PIX_FMT_YUV420P, true },
        { AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, 64, AV_PIX_FMT_YUV420P, false },
        { AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 64, AV_PIX_FMT_YUV420P, false },
        { AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, 64, AV_PIX_FMT_YUV420P, false },
        { AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, 32, AV_PIX_FMT_YUV420P, false },
        { AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, 64, AV_PIX_FMT_YUVJ420P, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.from)) + " range " + std::to_string(c.range) + " space "
            + std::to_string(c.space) + " width " + std::to_string(c.width));
        // The destination stays 64 by 48, so the source width alone decides whether the sizes
        // match.
        FramePtr from = makeFrame(c.from, c.width, 48), to = makeFrame(c.to, 64, 48);
        from->color_range = c.range;
        from->colorspace = c.space;
        EXPECT_EQ(media::detail::canConvertJpegToVideoYuv(*from, *to), c.taken);
    }
}
