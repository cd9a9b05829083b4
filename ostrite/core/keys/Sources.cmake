# Sources of this area, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    keys/DGImageKey.cpp
    keys/DGFileKey.cpp
    keys/DGWrappingImageKey.cpp
    keys/DGProxyKey.cpp
    keys/DGJPEGDecodeKey.cpp
    keys/DGEmptyImageKey.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/ImageKeyTest.cpp)
