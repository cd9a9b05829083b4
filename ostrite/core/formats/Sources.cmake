# Pixel formats, their row converters and row kernels, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    formats/DGFormatConversions.cpp
    formats/DGFormatRowKernels.cpp
    formats/DGPixelFormats.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/PixelFormatsTest.cpp)

# Highway's per-target compilation includes the file into itself.
set_source_files_properties(formats/DGFormatRowKernels.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
