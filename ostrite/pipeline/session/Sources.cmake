# The interactive road: OpenGL textures, proxies, the renderer with its jobs,
# doughs and bitmaps, and the session the host's view draws through.
list(APPEND OSTRITE_PIPELINE_SOURCES
    session/DGOpenGLTexture.cpp
    session/DGProxy.cpp
    session/DGBitmap.cpp
    session/DGDough.cpp
    session/DGJob.cpp
    session/DGRenderer.cpp
    session/DGSession.cpp
    session/DGOpenGLSession.cpp
    session/DGSessionDrawing.cpp
    session/DGSessionOffscreen.cpp
    session/DGSessionJobs.cpp
    session/DGSessionPreparation.cpp
    session/DGSessionProxies.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/OpenGLTextureTest.cpp
    tests/ProxyTest.cpp
    tests/RendererTest.cpp
    tests/SessionStateTest.cpp
    tests/SessionDrawingTest.cpp
    tests/SessionOffscreenTest.cpp
    tests/SessionJobsTest.cpp
    tests/SessionPreparationTest.cpp
    tests/SessionScenarioTest.cpp
    tests/fixtures/ClockedOperation.cpp
)
list(APPEND OSTRITE_PIPELINE_GL_TEST_SOURCES
    tests/OpenGLTextureGLTest.cpp
    tests/OpenGLTextureProviderGLTest.cpp
    tests/RendererGLTest.cpp
    tests/SessionGLTest.cpp
    tests/SessionScenarioGLTest.cpp
    tests/fixtures/OperationTestKinds.cpp
    tests/fixtures/ClockedOperation.cpp
)
