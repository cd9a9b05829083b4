// The display and the renderer facts the callers rely on.

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

namespace {

// Checks what the rest of the gl code takes for granted about the display and its renderer. The
// tests start by skipping where no context can be made; those that need a context choose a format,
// create one from it and make it current before asking about it. The display is one shared object,
// so the last test, which remakes it, has to leave a working display behind for whatever runs
// afterwards.
TEST(Display, RendererMeetsTheFeatureSet)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::windowFormat();
    ASSERT_TRUE(format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*context);
    ASSERT_TRUE(current.ok());
    const gl::RendererInfo& info = context->info();
    EXPECT_TRUE(info.compatibilityProfile) << info.version;
    EXPECT_TRUE(info.versionMajor > 2 || (info.versionMajor == 2 && info.versionMinor >= 1)) << info.version;
    EXPECT_TRUE(info.glslAtLeast(1, 20)) << info.glslVersion;
    for (const char* extension : { "GL_ARB_fragment_program", "GL_ARB_fragment_shader", "GL_ARB_shader_objects",
             "GL_ARB_texture_rectangle", "GL_ARB_texture_border_clamp", "GL_ARB_framebuffer_object",
             "GL_ARB_texture_float", "GL_ARB_half_float_pixel", "GL_EXT_framebuffer_multisample" })
        EXPECT_TRUE(info.hasExtension(extension)) << extension;
    // The joined string is checked as well as the lookup above, as callers may search it
    // themselves.
    EXPECT_NE(info.extensionString.find("GL_ARB_fragment_program"), std::string::npos);
    EXPECT_GE(info.maxTextureSize, 4096);
    EXPECT_GE(info.maxRectangleTextureSize, 4096);
    EXPECT_EQ(context->parameter(gl::Param::FragmentProcessing), 1);
    {
        // The context already exists here, so the answer has to follow the environment at the time
        // of the query. The inner block puts the variable back before the checks below.
        gltest::ScopedEnv noShaders("TAVOLO_GL_NO_FRAGMENT_SHADERS", "1");
        EXPECT_EQ(context->parameter(gl::Param::FragmentProcessing), 0);
    }
    EXPECT_TRUE(context->setParameter(gl::Param::SwapInterval, 1));
    EXPECT_EQ(context->parameter(gl::Param::SwapInterval), 1);
    // Fragment processing can be asked for but not set, unlike the swap interval above.
    EXPECT_FALSE(context->setParameter(gl::Param::FragmentProcessing, 0));
}

TEST(Display, OneVirtualDisplayWithUnknownMemory)
{
    GL_REQUIRE_CONTEXT();
    const gl::Display& display = gl::Display::shared();
    EXPECT_EQ(display.activeDisplayMasks(), std::vector<uint32_t> { 1u });
    EXPECT_TRUE(display.displayUsesOpenGLAcceleration(1));
    // Mask 2 names no display, so the answer is no rather than that of display 1.
    EXPECT_FALSE(display.displayUsesOpenGLAcceleration(2));
    EXPECT_EQ(display.videoMemoryBytes(), 0);
    if (display.renderer().software) {
        // Set after the display was made: the switch has to be read at each query, not once at
        // start-up.
        gltest::ScopedEnv hardware("GLPROBE_REQUIRE_HARDWARE", "1");
        EXPECT_FALSE(display.displayUsesOpenGLAcceleration(1));
    }
}

// The integrated-graphics tests of the callers mask the renderer id with
// 0x00FE7F00 and compare it with 0x00024000 (and 0x00021A00 for another
// family): ours never matches.
TEST(Display, RendererIdNeverMatchesTheIntegratedGraphicsTests)
{
    GL_REQUIRE_CONTEXT();
    auto format = gltest::formatOf({ 72, 5, 73, 12, 24 });
    ASSERT_TRUE(format);
    const auto id = static_cast<uint32_t>(format->describe(gl::Attr::RendererID));
    EXPECT_EQ(id & 0xFFFF0000u, 0x00020000u);
    // The mask drops the low byte and bits 15 and 16. With the upper half fixed at 0x0002 by the
    // check above, the result hangs on bits 8 to 14, which must be neither 0x40 nor 0x1A.
    EXPECT_NE(id & 0x00FE7F00u, 0x00024000u);
    EXPECT_NE(id & 0x00FE7F00u, 0x00021A00u);
    EXPECT_EQ(format->describe(gl::Attr::RendererID, 1), 0);
}

TEST(Display, ResetGivesAWorkingDisplayAgain)
{
    GL_REQUIRE_CONTEXT();
    // Kept as a plain number, so the comparison needs nothing of the display from before the
    // reset.
    const uint64_t before = gl::Display::shared().generation();
    gltest::resetDisplayUntracked();
    const gl::Display& display = gl::Display::shared();
    ASSERT_TRUE(display.available());
    EXPECT_GT(display.generation(), before);
    auto format = gltest::windowFormat();
    ASSERT_TRUE(format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    gl::ScopedCurrent current(*context);
    EXPECT_TRUE(current.ok());
}

} // namespace
