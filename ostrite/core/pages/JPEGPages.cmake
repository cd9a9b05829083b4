# The JPEG cache page, relative to ostrite/core. The page decodes through the
# JPEG decode request, listed with its factory (factories/JPEGDecode.cmake).
list(APPEND OSTRITE_CORE_SOURCES
    pages/DGImageJPEGCachePage.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/JPEGCachePageTest.cpp)
