# Sources of the text area: fonts found through fontconfig, faces opened with
# FreeType and HarfBuzz, text drawn into contexts through Cairo coverage masks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRAPHICS_TEXT_LIBS REQUIRED IMPORTED_TARGET cairo freetype2 harfbuzz fontconfig)

list(APPEND GRAPHICS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ContextText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Font.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FontFace.cpp)
list(APPEND GRAPHICS_PRIVATE_LIBS PkgConfig::GRAPHICS_TEXT_LIBS)

list(APPEND GRAPHICS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../tests/text/TextTest.cpp)
list(APPEND GRAPHICS_TEST_LIBS PkgConfig::GRAPHICS_TEXT_LIBS)
list(APPEND GRAPHICS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../tests/text/FontMatchTest.cpp)
