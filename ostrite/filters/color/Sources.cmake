# Colour filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    color/DGColorCubeFilter.cpp
    color/DGColorMatrix.cpp
    color/DGDodgeBurnFilters.cpp
    color/DGSimilarityFilter.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/ColorMatrixTest.cpp
    tests/SimilarityDodgeBurnCubeTest.cpp)
