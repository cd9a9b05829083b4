# The Gaussian pyramid blur, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    blur/DGGaussianPyramidBlur.cpp
    blur/DGGaussianPyramidKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/GaussianPyramidBlurTest.cpp)
