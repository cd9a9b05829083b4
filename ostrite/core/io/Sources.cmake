# The image I/O helpers, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    io/DGCGImageHelpers.cpp
    io/DGConvert16BitImageData.cpp
    io/DGEngineErrors.cpp
    io/DGImageIOHooks.cpp
    io/DGImageStreamAdapters.cpp
    io/DGLabelStamp.cpp
    io/DGRawMethodVersions.cpp
    io/DGStripAlpha.cpp
)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/ImageIOHelpersTest.cpp tests/ImageIOHelpersImageTest.cpp)
