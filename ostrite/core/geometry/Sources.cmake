list(APPEND OSTRITE_CORE_SOURCES geometry/DGGeometry.cpp geometry/DGGeometryCoding.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/GeometryTest.cpp tests/GeometryTextTest.cpp)
