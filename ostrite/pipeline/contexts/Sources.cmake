# Drawing contexts: the handle and its shared implementation, the context
# manager with its caches and cleanup, the Quartz and bitmap implementation,
# and the engine core's render hooks (installed at load).
list(APPEND OSTRITE_PIPELINE_SOURCES
    contexts/DGContext.cpp
    contexts/DGContextImpl.cpp
    contexts/DGContextMgr.cpp
    contexts/DGQuartzContext.cpp
    contexts/DGContextEngineHooks.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/ContextMgrTest.cpp
    tests/ContextRenderTest.cpp
    tests/ContextHooksTest.cpp
)

# OpenGL state: the shared OpenGL objects and the graphics-card verdict.
list(APPEND OSTRITE_PIPELINE_SOURCES
    contexts/DGGraphicsCardTest.cpp
    contexts/DGOpenGL.cpp
    contexts/DGOpenGLContext.cpp
    contexts/DGOpenGLTextureCopy.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/GraphicsCardTest.cpp
)
list(APPEND OSTRITE_PIPELINE_GL_TEST_SOURCES
    tests/OpenGLStateGLTest.cpp
    tests/OpenGLContextGLTest.cpp
)
