# The render factory and its registration with the facade's cache build
# (paths relative to ostrite/pipeline).
list(APPEND OSTRITE_PIPELINE_SOURCES
    render/DGRenderFactory.cpp
    render/DGRenderSteps.cpp
    render/DGRenderFactoryRegistration.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/RenderFactoryTest.cpp
)
