// The headless host's scenario (fixtures/SessionScenario.hpp) on the
// machine's OpenGL renderer: the session's surfaces are textures.

#include "fixtures/ProcessorSession.hpp"
#include "fixtures/SessionScenario.hpp"

#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

// Runs the shared host scenario on a session whose surfaces are OpenGL textures.
TEST(SessionScenarioGLTest, AHeadlessHostEditsAPhotoOnTheGraphicsCard)
{
    GL_REQUIRE_CONTEXT();
    ASSERT_FALSE(DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing());
    auto renderer = DGRenderer::create(nullptr);
    ASSERT_TRUE(renderer);
    auto session = DGOpenGLSession::create(renderer.get());
    // The session needs a renderer to be created, so the renderer starts without a client and gets
    // the session afterwards.
    renderer->setClient(session.get());
    ASSERT_TRUE(dynamic_cast<DGOpenGLTexture*>(session->renderSurface().get()));
    {
        sessiontest::HeadlessHostScenario scenario(*session);
        scenario.run();
    }
    renderer->setClient(nullptr);
    renderer->shutdown();
    // Requests still waiting on the main loop are cancelled before draining, so that they do not
    // run on this session during teardown.
    fnd::RunLoop::main().cancelPreviousPerformRequests(*session);
    sessiontest::drainMainLoop();
    sessiontest::waitForDispatchThreadToLetGo(*renderer, 2);
}

} // namespace
