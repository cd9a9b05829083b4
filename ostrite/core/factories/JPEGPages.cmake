# The JPEG cache page, relative to ostrite/core. It lives with the factories
# that fill and read it because it encodes and decodes engine images (image/,
# above pages/). The page decodes through the JPEG decode request, listed
# with its factory (JPEGDecode.cmake).
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGImageJPEGCachePage.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/JPEGCachePageTest.cpp)
