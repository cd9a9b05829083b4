// Transfers in the caller's row layout and the textured quad.

#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <vector>

namespace {

// Fixture that holds a current context for the length of each test. Textures and framebuffers are
// locals of the test bodies, so they are destroyed before TearDown gives up the lock.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        format_ = gltest::windowFormat();
        ASSERT_TRUE(format_);
        context_ = gl::Context::create(*format_);
        ASSERT_TRUE(context_);
        ASSERT_TRUE(context_->lock());
        // Set only once the lock has succeeded. A failed ASSERT leaves SetUp early but TearDown
        // still runs, and then context_ may be null or unlocked.
        locked_ = true;
    }
    void TearDown() override
    {
        if (locked_)
            context_->unlock();
    }
    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> context_;
    bool locked_ = false;
};

TEST_F(TransferTest, OddWidthsKeepTheCallersRowLayout)
{
    // Widths whose rows are not multiples of 16 bytes, in rows padded to a
    // multiple of 16 bytes with a marker byte in the padding.
    for (int width : { 1, 3, 5, 7, 13 }) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        constexpr int kH = 3;
        // Rounds the row up to the next multiple of 16: width 5 has 20 bytes of pixels, (20 + 15)
        // & ~15 = 32, which leaves 12 bytes of padding.
        const size_t bpr = (size_t(width) * 4 + 15) & ~size_t(15);
        std::vector<uint8_t> source(bpr * kH, 0xEE);
        // The largest value written is 2 * 50 + 12 * 10 + 3 = 223, below the marker 0xEE (238), so
        // a pixel byte can't be mistaken for padding.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    source[size_t(y) * bpr + size_t(x) * 4 + size_t(c)] = uint8_t(y * 50 + x * 10 + c);
        gl::Texture texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, width, kH, GL_RGBA8);
        ASSERT_TRUE(texture);
        ASSERT_TRUE(gl::uploadTexture(texture, source.data(), bpr, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV));
        // Starts with the same marker as the source, so comparing the whole vectors checks the
        // pixels and also shows a write into the padding.
        std::vector<uint8_t> back(bpr * kH, 0xEE);
        ASSERT_TRUE(gl::readTexture(texture, back.data(), bpr, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV));
        EXPECT_EQ(back, source); // pixels in place, padding untouched

        // The framebuffer read-back keeps the layout too.
        gl::Framebuffer fbo = gl::Framebuffer::create();
        fbo.attach(texture);
        ASSERT_TRUE(fbo.complete());
        std::vector<uint8_t> read(bpr * kH, 0xEE);
        ASSERT_TRUE(gl::readPixels(0, 0, width, kH, read.data(), bpr, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV));
        EXPECT_EQ(read, source);
        // Leaves the default framebuffer bound before fbo goes out of scope and the next width
        // starts.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // The caller's pixel-store state is put back.
    GLint packRow = -1, unpackAlignment = -1;
    // The test sets no pixel-store state itself, so GL's initial values are expected: row length 0
    // and alignment 4. One is sampled from the pack side and one from the unpack side.
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRow);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    EXPECT_EQ(packRow, 0);
    EXPECT_EQ(unpackAlignment, 4);
}

TEST_F(TransferTest, FloatAndHalfFormatsRoundTrip)
{
    gl::Texture texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, 3, 2, GL_RGBA32F);
    ASSERT_TRUE(texture);
    std::vector<float> pixels(3 * 2 * 4);
    // Multiples of 1/32 up to 23/32 are exact in a float, so the result can be compared for
    // equality without a tolerance.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float(i) / 32.0f;
    ASSERT_TRUE(gl::uploadTexture(texture, pixels.data(), 3 * 16, GL_BGRA, GL_FLOAT));
    // The fill of -1 lies outside the source range of 0 to 23/32, so a component that was not
    // written shows up as a difference.
    std::vector<float> back(pixels.size(), -1);
    ASSERT_TRUE(gl::readTexture(texture, back.data(), 3 * 16, GL_BGRA, GL_FLOAT));
    EXPECT_EQ(back, pixels);
}

TEST_F(TransferTest, RefusedLayoutsGiveFalseWithOneLogLine)
{
    gl::Texture texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, 5, 2, GL_RGBA8);
    ASSERT_TRUE(texture);
    std::vector<uint8_t> buffer(256);
    // A row of the 5-texel RGBA8 texture needs 5 * 4 = 20 bytes. 16 is too short; 22 is long
    // enough but leaves 2 over when divided by 4. The last two cases use the valid 20, so that
    // only the format or the type can be the reason for refusal.
    struct Case {
        const char* label;
        size_t bpr;
        unsigned format, type;
    } cases[] = {
        { "rows narrower than the texture", 16, GL_BGRA, GL_UNSIGNED_BYTE },
        { "rows not a multiple of the pixel", 22, GL_BGRA, GL_UNSIGNED_BYTE },
        { "unknown format", 20, 0x1234, GL_UNSIGNED_BYTE },
        { "unknown type", 20, GL_BGRA, 0x1234 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        gltest::LogCapture capture;
        EXPECT_FALSE(gl::readTexture(texture, buffer.data(), c.bpr, c.format, c.type));
        EXPECT_FALSE(gl::uploadTexture(texture, buffer.data(), c.bpr, c.format, c.type));
        // One line from the refused read and one from the refused upload.
        EXPECT_EQ(capture.lines().size(), 2u);
    }
    // The refusal has to come before the arguments reach GL, since an unknown enum such as 0x1234
    // would leave an error here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TransferTest, TexturedQuadUsesTheCallersMatricesAndBlending)
{
    constexpr int kW = 16, kH = 16;
    gl::Texture target = gl::Texture::create(GL_TEXTURE_RECTANGLE, kW, kH, GL_RGBA8);
    gl::Framebuffer fbo = gl::Framebuffer::create();
    fbo.attach(target);
    ASSERT_TRUE(fbo.complete());
    // A 2 x 1 source: left texel opaque red, right texel half-transparent
    // white, premultiplied (128, 128, 128, 128).
    gl::Texture source = gl::Texture::create(GL_TEXTURE_2D, 2, 1, GL_RGBA8);
    const uint8_t rgba[8] = { 255, 0, 0, 255, 128, 128, 128, 128 };
    ASSERT_TRUE(gl::uploadTexture(source, rgba, 8, GL_RGBA, GL_UNSIGNED_BYTE));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // The filters belong to the bound texture object. GL's default minification filter expects
    // mipmaps, and nearest sampling keeps the two texels from mixing, so each half of the quad has
    // one flat colour.
    glBindTexture(GL_TEXTURE_2D, source.name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1); // the caller's units: the unit square
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Opaque blue is the destination the blending works on, and it stays visible wherever the quad
    // does not draw.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 1, 0, 1); // ignored: the quad replaces the colour by the texture
    // The quad fills the lower half of the unit square, rows 0 to 7 of 16, and shows the whole 2 x
    // 1 source: the red texel covers columns 0 to 7 and the white one columns 8 to 15.
    ASSERT_TRUE(gl::drawTexturedQuad(source, { 0, 0, 1, 0.5 }, { 0, 0, 2, 1 }));
    glDisable(GL_BLEND);
    // The draw must leave texturing disabled and the environment at GL_MODULATE, GL's initial
    // mode, although the quad itself replaces the colour.
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    EXPECT_EQ(env, GL_MODULATE);

    std::vector<uint8_t> read(kW * kH * 4);
    ASSERT_TRUE(gl::readPixels(0, 0, kW, kH, read.data(), kW * 4, GL_RGBA, GL_UNSIGNED_BYTE));
    // Row 0 is the bottom row, so a larger y is higher in the picture. Pixel (13, 2) starts at
    // byte (2 * 16 + 13) * 4 = 180.
    auto at = [&](int x, int y) { return &read[(size_t(y) * kW + size_t(x)) * 4]; };
    // Source alpha 255 removes the blue entirely. Modulating by the current green would have
    // turned this red to black, so the check also covers the ignored colour.
    EXPECT_TRUE(gltest::pixelNear(at(2, 2), { 255, 0, 0, 255 }));
    // Over blue with (ONE, ONE_MINUS_SRC_ALPHA): 128 + 255 × 127/255 in blue.
    EXPECT_TRUE(gltest::pixelNear(at(13, 2), { 128, 128, 255, 255 }));
    EXPECT_TRUE(gltest::pixelNear(at(8, 12), { 0, 0, 255, 255 })); // above the quad
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace
