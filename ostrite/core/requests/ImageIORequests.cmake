# The ImageIO and render requests, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    requests/DGImageIORequest.cpp
    requests/DGImageIOThumbnailRequest.cpp
    requests/DGImageRenderRequest.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/ImageIORequestTest.cpp tests/RenderRequestTest.cpp)
