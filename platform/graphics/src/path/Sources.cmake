# Sources of the path area: paths, colours, path fills and strokes, and the
# coverage masks (Cairo, A8) that paths and glyphs share.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRAPHICS_CAIRO REQUIRED IMPORTED_TARGET cairo)

list(APPEND GRAPHICS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Color.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextPath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Path.cpp)
list(APPEND GRAPHICS_PRIVATE_LIBS PkgConfig::GRAPHICS_CAIRO)

list(APPEND GRAPHICS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../tests/path/PathTest.cpp)
