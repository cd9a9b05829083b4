// Rectangle textures with client memory on the machine's renderer.

#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include "fixtures/EngineGLContextTest.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

using OpenGLTextureGLTest = EngineGLContextTest;

// Creates textures on a live context and checks two things: the size that the card or an injected
// limit lets through, and the bytes that survive the trip from client memory to the texture and
// back. Both tests need a current context and end by checking that no OpenGL error is pending.
TEST_F(OpenGLTextureGLTest, SizesComeFromTheCard)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);

    auto largest = DGOpenGLTexture::create({ 0, 0 }, kDGFormatARGB8,
        [](int w, int h, unsigned) { return w <= 64 && h <= 64; });
    ASSERT_TRUE(largest);
    // 0 x 0 asks for the card's largest size, halved here by the injected limit.
    int expected = maxSize;
    // With a maximum of 16384 this takes eight halvings, 16384, 8192 and so on down to 64.
    while (expected > 64)
        expected >>= 1;
    EXPECT_EQ(largest->size(), (DGSize_st { uint64_t(expected), uint64_t(expected) }));

    auto huge = DGOpenGLTexture::create({ 40000, 30000 }, kDGFormatARGB8);
    ASSERT_TRUE(huge);
    EXPECT_LE(huge->size().width, uint64_t(maxSize));
    // Halving both sides keeps the 4:3 shape: if sides up to 16384 are accepted, 40000 x 30000
    // ends as 10000 x 7500.
    EXPECT_EQ(huge->size().width * 3, huge->size().height * 4);

    auto texture = DGOpenGLTexture::create({ 1280, 1024 }, kDGFormatARGB8);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->bpp(), 4);
    EXPECT_EQ(texture->bpr(), 5120);
    EXPECT_EQ(texture->backingLength(), 5120u * 1024);
    texture->setSize({ 1, 100 });
    EXPECT_EQ(texture->size(), (DGSize_st { 1280, 1024 }));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLTextureGLTest, UploadAndReadbackKeepTheMemorysRowLayout)
{
    // Widths that are not multiples of 4 pixels have padded rows.
    for (int format : { kDGFormatARGB8, kDGFormatRGBA16 }) {
        SCOPED_TRACE(format);
        auto texture = DGOpenGLTexture::create({ 5, 3 }, format);
        ASSERT_TRUE(texture);
        ASSERT_EQ(texture->size(), (DGSize_st { 5, 3 }));
        const size_t rowUsed = size_t(texture->bpp()) * 5;
        // Five ARGB8 pixels use 20 bytes of a 32-byte row, five RGBA16 pixels 40 of 48. Without
        // padding the test could not show that the row length is respected.
        ASSERT_GT(size_t(texture->bpr()), rowUsed);
        for (size_t i = 0; i < texture->backingLength(); ++i)
            texture->backing()[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> written(texture->backing(), texture->backing() + texture->backingLength());
        texture->update();
        // Cleared so that the bytes compared below can only have come back from the texture.
        std::memset(texture->backing(), 0, texture->backingLength());
        texture->readback();
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(0, std::memcmp(texture->backing() + row * texture->bpr(),
                             written.data() + row * texture->bpr(), rowUsed))
                << "row " << row;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
