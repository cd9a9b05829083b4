# The JPEG decode request and factory, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    requests/DGJPEGDecodeRequest.cpp
    factories/DGJPEGDecodeFactory.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/JPEGDecodeFactoryTest.cpp)
