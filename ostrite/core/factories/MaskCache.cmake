# The mask cache, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGMaskCache.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/MaskCacheTest.cpp)
