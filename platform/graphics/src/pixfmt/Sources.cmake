# Sources of the pixfmt area: layout descriptions and row converters.
find_package(hwy REQUIRED)

list(APPEND GRAPHICS_SOURCES
    src/pixfmt/Convert8.cpp
    src/pixfmt/HalfRows.cpp
    src/pixfmt/HwyKernels.cpp
    src/pixfmt/Layout.cpp
    src/pixfmt/PerPixel.cpp
    src/pixfmt/RowConverter.cpp
    src/pixfmt/RowPlan.cpp
    src/pixfmt/VectorKernels.cpp
)
# Highway's per-target compilation includes the file into itself.
set_source_files_properties(src/pixfmt/HwyKernels.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND GRAPHICS_PRIVATE_LIBS hwy::hwy)

list(APPEND GRAPHICS_TEST_SOURCES tests/pixfmt/PixelFormatTest.cpp)
