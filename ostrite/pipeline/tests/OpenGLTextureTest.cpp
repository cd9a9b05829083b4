// Texture sizes and row layout that need no OpenGL context.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Calls the static size helpers directly, with a lambda in place of the card's answer, so that the
// halving and the row rounding can be checked without a context.
TEST(OpenGLTextureTest, ProbeHalvesBothSidesUntilTheCardAcceptsThem)
{
    std::vector<std::pair<int, int>> tried;
    const auto upTo8192 = [&](int w, int h, unsigned) {
        tried.emplace_back(w, h);
        return w <= 8192 && h <= 8192;
    };
    EXPECT_EQ(DGOpenGLTexture::probeSize({ 40000, 30000 }, 8192, 0, upTo8192), (DGSize_st { 5000, 3750 }));
    EXPECT_EQ(tried, (std::vector<std::pair<int, int>> { { 40000, 30000 }, { 20000, 15000 }, { 10000, 7500 }, { 5000, 3750 } }));

    tried.clear();
    EXPECT_EQ(DGOpenGLTexture::probeSize({ 0, 0 }, 8192, 0, upTo8192), (DGSize_st { 8192, 8192 }));
    // One zero side is enough to ask for the largest size: the 640 is dropped and both sides
    // become 4096.
    EXPECT_EQ(DGOpenGLTexture::probeSize({ 640, 0 }, 4096, 0, upTo8192), (DGSize_st { 4096, 4096 }));

    const auto nothing = [](int, int, unsigned) { return false; };
    const DGSize_st none = DGOpenGLTexture::probeSize({ 300, 200 }, 8192, 0, nothing);
    // When every size is refused, the halving still ends, with an empty size as the sign of
    // failure.
    EXPECT_TRUE(none.width == 0 || none.height == 0);
}

TEST(OpenGLTextureTest, RowsAreSixteenByteAligned)
{
    EXPECT_EQ(DGOpenGLTexture::rowBytesForWidth(kDGFormatARGB8, 1280), 5120);
    // Three ARGB8 pixels take 12 bytes and round up to 16; three RGBAf pixels take 48, already a
    // multiple of 16.
    EXPECT_EQ(DGOpenGLTexture::rowBytesForWidth(kDGFormatARGB8, 3), 16);
    EXPECT_EQ(DGOpenGLTexture::rowBytesForWidth(kDGFormatRGBAf, 3), 48);
    EXPECT_EQ(DGOpenGLTexture::rowBytesForWidth(kDGFormatRGBA16, 5), 48);
}

} // namespace
