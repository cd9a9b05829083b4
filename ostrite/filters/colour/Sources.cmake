# Colour filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    colour/DGColorCubeFilter.cpp
    colour/DGColorMatrix.cpp
    colour/DGDodgeBurnFilters.cpp
    colour/DGSimilarityFilter.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/ColorMatrixTest.cpp
    tests/SimilarityDodgeBurnCubeTest.cpp)
