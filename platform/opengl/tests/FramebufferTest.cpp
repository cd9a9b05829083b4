// Framebuffers over rectangle textures of the callers' formats, and the
// proxy size probe.

#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <utility>

namespace {

// Renders into framebuffers over rectangle textures and measures which texture sizes the renderer
// takes. The fixture makes a window-format context, which has no drawable of its own, and keeps it
// locked from set-up to tear-down, so the test bodies can call GL directly. A failed or skipped
// set-up still reaches tear-down, which is why the lock is recorded in a flag and released only
// when it was taken.
class FramebufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        format_ = gltest::windowFormat();
        ASSERT_TRUE(format_);
        context_ = gl::Context::create(*format_);
        ASSERT_TRUE(context_);
        ASSERT_TRUE(context_->lock());
        // Reached only when the lock succeeded: a failing assertion above returns from the set-up
        // early.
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

TEST_F(FramebufferTest, RectangleTexturesOfEveryFormatAreComplete)
{
    const std::pair<const char*, unsigned> formats[] = {
        { "RGBA8", GL_RGBA8 }, { "RGBA16", GL_RGBA16 }, { "RGBA16F", GL_RGBA16F }, { "RGBA32F", GL_RGBA32F },
    };
    // One depth buffer serves all the formats, so its size has to match the 128 x 64 colour
    // textures.
    gl::Renderbuffer depth = gl::Renderbuffer::create(GL_DEPTH_COMPONENT24, 128, 64);
    ASSERT_TRUE(depth);
    for (const auto& [label, internalFormat] : formats) {
        SCOPED_TRACE(label);
        gl::Texture colour = gl::Texture::create(GL_TEXTURE_RECTANGLE, 128, 64, internalFormat);
        ASSERT_TRUE(colour);
        // Declared after the texture, so it is destroyed first in each round.
        gl::Framebuffer fbo = gl::Framebuffer::create();
        fbo.attach(colour);
        fbo.attach(depth, GL_DEPTH_ATTACHMENT);
        EXPECT_TRUE(fbo.complete()) << std::hex << fbo.status();

        // Drawing with the depth test keeps the nearer of two quads.
        glViewport(0, 0, 128, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // With near -10 and far 10 the window depth is (10 - z) / 20: z = 5 gives 0.25 and z = -5
        // gives 0.75.
        glOrtho(0, 128, 0, 64, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        // The depth buffer still holds the previous format's values, so each round clears it along
        // with the new texture.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // The second quad arrives with 0.75 against a stored 0.25, fails the comparison and leaves
        // the first one's red in place.
        glDepthFunc(GL_LEQUAL);
        auto quad = [](float z, float r, float g) {
            glColor4f(r, g, 0, 1);
            glBegin(GL_QUADS);
            glVertex3f(0, 0, z);
            glVertex3f(128, 0, z);
            glVertex3f(128, 64, z);
            glVertex3f(0, 64, z);
            glEnd();
        };
        quad(5, 1, 0); // near: z = 5 maps to depth 0.25
        quad(-5, 0, 1); // far, drawn later: hidden
        glDisable(GL_DEPTH_TEST);
        float pixel[4] = {};
        // Read as floats, so that one check fits the 8-bit, 16-bit and floating-point formats
        // alike.
        glReadPixels(64, 32, 1, 1, GL_RGBA, GL_FLOAT, pixel);
        EXPECT_NEAR(pixel[0], 1.0f, 2.0f / 255);
        EXPECT_NEAR(pixel[1], 0.0f, 2.0f / 255);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FramebufferTest, ProxyProbeHalvesToAnAcceptedSize)
{
    // A proxy upload allocates no storage. A size the renderer refuses leaves the proxy's width at
    // 0 and raises no GL error, so the width is the only answer to look at.
    auto accepted = [](int w, int h) {
        glTexImage2D(GL_PROXY_TEXTURE_RECTANGLE, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        GLint width = 0;
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
        return width != 0;
    };
    EXPECT_FALSE(accepted(40000, 30000));
    EXPECT_TRUE(accepted(5000, 3750));

    // The largest-size probe of the texture callers: halve both sides until
    // the proxy keeps a width. It stops at the first size within the
    // renderer's limit (5000 x 3750 on a renderer of 8192, 10000 x 7500 on
    // one of 16384).
    const int limit = context_->info().maxRectangleTextureSize;
    int w = 40000, h = 30000;
    // The tests for zero end the loop should the proxy refuse every size.
    while (w > 0 && h > 0 && !accepted(w, h)) {
        w >>= 1;
        h >>= 1;
    }
    int expectedW = 40000, expectedH = 30000;
    // Both sides are halved even when only one is too large: with a limit of 16384, 20000 x 15000
    // fails on its width alone and becomes 10000 x 7500.
    while (expectedW > limit || expectedH > limit) {
        expectedW >>= 1;
        expectedH >>= 1;
    }
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(expectedW, expectedH));
    // The refused probes must not have left an error behind either.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
