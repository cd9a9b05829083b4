# Colour-matrix maths and white-balance conversions, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES colormath/DGColorMath.cpp colormath/DGPowerTable.cpp colormath/DGTempTint.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES tests/ColorMathTest.cpp tests/ColorMathTempTintTest.cpp tests/FastPowTest.cpp)
