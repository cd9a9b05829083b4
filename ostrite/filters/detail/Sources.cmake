# Edge sharpening, the bilateral convolutions, noise reduction and skin
# smoothing, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    detail/DGDetailGeometry.cpp
    detail/DGProSharpenFilter.cpp
    detail/DGProSharpenKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/ProSharpenTest.cpp)
