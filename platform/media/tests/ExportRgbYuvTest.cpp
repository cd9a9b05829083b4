// The streamed export's RGB → 4:2:0 conversion: the matrices' values on
// pure colours, and the same bytes from every vector target, channel order,
// row order and band split on widths that leave a vector's tail.

#include "platform/media/src/export/ExportRgbYuv.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include "hwy/highway.h"
#include "hwy/targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Each test fills a packed buffer of four-byte pixels, has convertRgbToYuv420 write it into a
// frame from makePicture, and reads the planes back. The first test pins single samples to fixed
// numbers. The second compares whole planes between runs and takes its reference from the first
// target's result, so it shows agreement while the first test shows the values are right. The
// second also narrows Highway's process-wide choice of targets and resets it as its last step.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr makePicture(int width, int height)
{
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // The format and size must be set before this call, which works out the plane sizes from them.
    // Alignment 0 leaves the row alignment to the library, so linesize can exceed the width and
    // rows must be stepped by linesize.
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// The picture's planes, row by row without the padding.
std::vector<uint8_t> planes(const AVFrame& f)
{
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        // Chroma is halved both ways, so a 130x6 picture gives 780 + 195 + 195 = 1170 bytes. Sizes
        // must be even for this to count every chroma sample.
        const int w = p == 0 ? f.width : f.width / 2, h = p == 0 ? f.height : f.height / 2;
        for (int y = 0; y < h; ++y)
            bytes.insert(bytes.end(), f.data[p] + ptrdiff_t(y) * f.linesize[p], f.data[p] + ptrdiff_t(y) * f.linesize[p] + w);
    }
    return bytes;
}

} // namespace

TEST(ExportRgbYuv, PureColoursTakeTheMatrixAndRangeValues)
{
    // For limited-range red, 16 + 219 * 0.2126 = 62.6 rounds to 63. For full-range red, Cr would
    // be 128 + 127.5 and is held at 255.
    struct Case {
        uint8_t r, g, b;
        bool bt601Full;
        uint8_t y, cb, cr;
    };
    // BT.709 limited: Y' 16 + 219 (0.2126 R' + 0.7152 G' + 0.0722 B'); BT.601 full range.
    const Case cases[] = {
        { 0, 0, 0, false, 16, 128, 128 },
        { 255, 255, 255, false, 235, 128, 128 },
        { 255, 0, 0, false, 63, 102, 240 },
        { 0, 255, 0, false, 173, 42, 26 },
        { 0, 0, 255, false, 32, 240, 118 },
        { 0, 0, 0, true, 0, 128, 128 },
        { 255, 255, 255, true, 255, 128, 128 },
        { 255, 0, 0, true, 76, 85, 255 },
        { 0, 0, 255, true, 29, 255, 107 },
    };
    for (const Case& c : cases) {
        for (const bool bgra : { false, true }) {
            SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << (c.bt601Full ? " BT.601 full" : " BT.709")
                                            << (bgra ? " BGRA" : " RGBA"));
            std::vector<uint8_t> pixels(4 * 4 * 4);
            for (size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i + (bgra ? 2 : 0)] = c.r;
                pixels[i + 1] = c.g;
                pixels[i + (bgra ? 0 : 2)] = c.b;
                pixels[i + 3] = 255;
            }
            FramePtr picture = makePicture(4, 4);
            ASSERT_TRUE(media::detail::convertRgbToYuv420({ pixels.data(), 4, 4, 16, false, bgra }, *picture, c.bt601Full));
            // The picture is one flat colour, so a single sample stands for its plane; this one is
            // in the second row, reached through linesize.
            EXPECT_EQ(picture->data[0][picture->linesize[0] + 1], c.y);
            EXPECT_EQ(picture->data[1][1], c.cb);
            EXPECT_EQ(picture->data[2][1], c.cr);
        }
    }
}

TEST(ExportRgbYuv, EveryTargetOrderAndBandGivesTheSameBytes)
{
    // The fixed seed makes a failure repeat with the same pixels.
    std::mt19937 noise(11);
    for (const int width : { 2, 6, 30, 34, 62, 98, 130 }) {
        const int height = 6;
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (uint8_t& p : pixels)
            p = uint8_t(noise());
        // The same picture bottom row first, and in B, G, R, A order.
        std::vector<uint8_t> flipped(pixels.size()), swapped(pixels);
        for (int y = 0; y < height; ++y)
            std::memcpy(&flipped[size_t(height - 1 - y) * width * 4], &pixels[size_t(y) * width * 4], size_t(width) * 4);
        for (size_t i = 0; i < swapped.size(); i += 4)
            std::swap(swapped[i], swapped[i + 2]);
        for (const bool full : { false, true }) {
            SCOPED_TRACE(testing::Message() << width << " wide" << (full ? ", BT.601 full" : ", BT.709"));
            std::vector<uint8_t> want;
            for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
                SCOPED_TRACE(hwy::TargetName(target));
                // Dispatch is limited to this one target for the four kinds of conversion below.
                hwy::SetSupportedTargetsForTest(target);
                FramePtr whole = makePicture(width, height), bottomUp = makePicture(width, height), bgra = makePicture(width, height),
                         bands = makePicture(width, height);
                ASSERT_TRUE(media::detail::convertRgbToYuv420({ pixels.data(), width, height, size_t(width) * 4, false, false }, *whole, full));
                ASSERT_TRUE(media::detail::convertRgbToYuv420({ flipped.data(), width, height, size_t(width) * 4, true, false }, *bottomUp, full));
                ASSERT_TRUE(media::detail::convertRgbToYuv420({ swapped.data(), width, height, size_t(width) * 4, false, true }, *bgra, full));
                // Bands start on even rows so that no 2x2 chroma block is shared between two of
                // them. The end of -1 has to reach the last row, or rows 4 and 5 would differ from
                // the whole picture.
                for (const auto& [first, end] : { std::pair { 0, 2 }, std::pair { 2, 4 }, std::pair { 4, -1 } })
                    ASSERT_TRUE(media::detail::convertRgbToYuv420({ pixels.data(), width, height, size_t(width) * 4, false, false }, *bands, full, first, end));
                const std::vector<uint8_t> got = planes(*whole);
                // Filled once per width and range, so later targets are held to the first one's
                // bytes.
                if (want.empty())
                    want = got;
                EXPECT_EQ(got, want);
                EXPECT_EQ(planes(*bottomUp), want);
                EXPECT_EQ(planes(*bgra), want);
                EXPECT_EQ(planes(*bands), want);
            }
        }
    }
    // Zero lifts the restriction, so later tests in this process dispatch normally again.
    hwy::SetSupportedTargetsForTest(0);
}
