# The pixelate and chromatic aberration filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    lens/DGLensFilters.cpp
    lens/DGLensKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/LensFiltersTest.cpp)
