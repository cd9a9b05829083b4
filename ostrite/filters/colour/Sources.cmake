# Colour filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    colour/DGColorMatrix.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/ColorMatrixTest.cpp)
