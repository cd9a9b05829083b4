# Pixel access, buffer processors, tone functions and the float converters.
list(APPEND OSTRITE_CORE_SOURCES
    pixels/DGBufferProcessors.cpp
    pixels/DGPixelAccess.cpp
    pixels/DGPixelConverters.cpp
    pixels/DGPixelTiles.cpp
    pixels/DGToneFunctions.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/PixelAccessPageTest.cpp
    tests/PixelAccessTest.cpp
    tests/PixelConvertersTest.cpp
    tests/PixelProcessorsTest.cpp
    tests/PixelTilesTest.cpp
    tests/PixelToneFunctionsTest.cpp)

# Highway's per-target compilation includes the file into itself.
set_source_files_properties(pixels/DGPixelConverters.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
