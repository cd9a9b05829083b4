# The spot and patch retouching filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    retouch/DGSpotPatchFilters.cpp
    retouch/DGSpotPatchKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/SpotPatchTest.cpp)

# The retouching brushes, clone and heal.
include(${CMAKE_CURRENT_LIST_DIR}/Retouching.cmake)
