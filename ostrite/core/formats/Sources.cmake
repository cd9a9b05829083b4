list(APPEND OSTRITE_CORE_SOURCES formats/DGPixelFormats.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/PixelFormatsTest.cpp)
