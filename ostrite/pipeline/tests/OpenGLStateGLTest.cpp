// The engine's OpenGL state on the machine's renderer (llvmpipe counts as fit).

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the engine's shared OpenGL state against a live context, then makes two contexts from its
// pixel format and hands a texture name from one to the other to show that they share objects.
TEST(OpenGLStateGLTest, TheMachinesRendererIsFitAndContextsShareItsObjects)
{
    GL_REQUIRE_CONTEXT();
    DGOpenGL& state = DGOpenGL::sharedInstance();
    EXPECT_EQ(&state, &DGOpenGL::sharedInstance());
    EXPECT_FALSE(state.isOnlyUseCpuForImageProcessing());
    EXPECT_FALSE(state.isDualGpuDualMonitor());
    EXPECT_FALSE(state.jaggyStraightenFix());
    ASSERT_NE(state.sharedCGLContextObj(), nullptr);
    ASSERT_NE(state.sharedCGLPixelFormatObj(), nullptr);

    auto first = state.newSharedCGLContextObj(state.sharedCGLPixelFormatObj());
    auto second = state.newSharedCGLContextObj(state.sharedCGLPixelFormatObj());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(&first->shareGroup(), &state.sharedCGLContextObj()->shareGroup());
    GLuint name = 0;
    {
        gl::ScopedCurrent current(*first);
        ASSERT_TRUE(current.ok());
        glGenTextures(1, &name);
        // glGenTextures only reserves the name; the texture object comes into being at its first
        // bind. Without this line glIsTexture would be false in the second context even though the
        // two share their objects.
        glBindTexture(GL_TEXTURE_2D, name);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    {
        gl::ScopedCurrent current(*second);
        ASSERT_TRUE(current.ok());
        EXPECT_TRUE(glIsTexture(name));
        glDeleteTextures(1, &name);
    }
    EXPECT_EQ(state.newSharedCGLContextObj(nullptr), nullptr);
}

} // namespace
