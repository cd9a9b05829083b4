// Bring-up: fixed-function drawing and a #version 120 program into a
// framebuffer over a rectangle texture, read back two ways.

#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <vector>

namespace {

// Checks the basic drawing path end to end, then the failure path of a program that does not
// compile. The first test fills the left half of a 64 x 32 target without a program and the right
// half with this one, then compares the framebuffer read with the texture read. Each test creates
// its own context and keeps it current to its end. GL objects are declared after the
// ScopedCurrent, so they are destroyed while the context is still current.
const char* const kBringUpSampler = R"(#version 120
#extension GL_ARB_texture_rectangle : require
uniform sampler2DRect image;
void main()
{
    gl_FragColor = texture2DRect(image, gl_TexCoord[0].st) * gl_Color;
}
)";

TEST(BringUp, ImmediateModeAndProgramIntoRectangleTexture)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::windowFormat();
    ASSERT_TRUE(format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*context);
    ASSERT_TRUE(current.ok());

    constexpr int kW = 64, kH = 32;
    gl::Texture target = gl::Texture::create(GL_TEXTURE_RECTANGLE, kW, kH, GL_RGBA8);
    ASSERT_TRUE(target);
    gl::Framebuffer fbo = gl::Framebuffer::create();
    fbo.attach(target);
    ASSERT_TRUE(fbo.complete());

    // 4 x 4 green source.
    gl::Texture green = gl::Texture::create(GL_TEXTURE_RECTANGLE, 4, 4, GL_RGBA8);
    ASSERT_TRUE(green);
    std::vector<uint8_t> greenPixels(4 * 4 * 4);
    for (size_t i = 0; i < greenPixels.size(); i += 4) {
        // GL_BGRA with the reversed packed type puts blue in the lowest byte of each 32-bit value,
        // which is the first byte in memory on a little-endian machine.
        greenPixels[i + 0] = 0; // B
        greenPixels[i + 1] = 255; // G
        greenPixels[i + 2] = 0; // R
        greenPixels[i + 3] = 255; // A
    }
    ASSERT_TRUE(gl::uploadTexture(green, greenPixels.data(), 16, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV));

    std::string log;
    gl::Program program = gl::Program::createFragment(kBringUpSampler, &log);
    ASSERT_TRUE(program) << log;

    fbo.bind();
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit equals one pixel with the origin at the bottom left, so vertex coordinates can be
    // read as pixel positions.
    glOrtho(0, kW, 0, kH, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Transparent black matches neither expected colour, so a half that was not drawn fails the
    // comparison.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    // Left half: red, fixed function.
    glColor4f(1, 0, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(kW / 2.0f, 0);
    glVertex2f(kW / 2.0f, kH);
    glVertex2f(0, kH);
    glEnd();

    // Right half: sampled from the green texture by the program.
    glUseProgram(program.name());
    // glUniform1i sets the program in use, so it must follow glUseProgram. The value 0 selects
    // GL_TEXTURE0, where the green texture is bound next.
    glUniform1i(glGetUniformLocation(program.name(), "image"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, green.name());
    // The program multiplies by the current colour. With red left over, green (0,1,0,1) times
    // (1,0,0,1) would give black.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // Rectangle textures are addressed in texels, so 0 to 4 spans the whole 4 x 4 source.
    glTexCoord2f(0, 0);
    glVertex2f(kW / 2.0f, 0);
    glTexCoord2f(4, 0);
    glVertex2f(kW, 0);
    glTexCoord2f(4, 4);
    glVertex2f(kW, kH);
    glTexCoord2f(0, 4);
    glVertex2f(kW / 2.0f, kH);
    glEnd();
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<uint8_t> read(kW * kH * 4);
    // Reads through the framebuffer, which must still be bound here; the next read takes the same
    // pixels from the texture itself.
    ASSERT_TRUE(gl::readPixels(0, 0, kW, kH, read.data(), kW * 4, GL_RGBA, GL_UNSIGNED_BYTE));
    std::vector<uint8_t> texImage(kW * kH * 4);
    ASSERT_TRUE(gl::readTexture(target, texImage.data(), kW * 4, GL_RGBA, GL_UNSIGNED_BYTE));
    for (int y : { 0, kH / 2, kH - 1 }) {
        // Columns 31 and 32 lie on either side of the colour edge, so a seam off by one pixel
        // shows up.
        for (int x : { 0, kW / 2 - 1, kW / 2, kW - 1 }) {
            SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
            const gltest::Rgba8 expected = x < kW / 2 ? gltest::Rgba8 { 255, 0, 0, 255 } : gltest::Rgba8 { 0, 255, 0, 255 };
            // For x 32, y 16 the offset is (16 * 64 + 32) * 4 = 4224 bytes.
            const size_t at = (size_t(y) * kW + size_t(x)) * 4;
            EXPECT_TRUE(gltest::pixelNear(&read[at], expected));
            EXPECT_TRUE(gltest::pixelNear(&texImage[at], expected));
        }
    }
    // Compares the full images, which also covers pixels outside the probed points.
    EXPECT_EQ(read, texImage);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// An undeclared identifier makes the compile fail. The failure must show as an empty program, as
// text in `log` of at most 2000 characters, and as one message in the captured log.
TEST(BringUp, FailedProgramGivesEmptyAndItsLog)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::windowFormat();
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*context);
    gltest::LogCapture capture;
    std::string log;
    gl::Program program = gl::Program::createFragment("#version 120\nvoid main() { gl_FragColor = nonsense; }\n", &log);
    EXPECT_FALSE(program);
    EXPECT_FALSE(log.empty());
    EXPECT_LE(log.size(), 2000u);
    EXPECT_EQ(capture.count("did not compile"), 1u);
}

} // namespace
