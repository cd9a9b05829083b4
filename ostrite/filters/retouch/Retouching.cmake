# Retouching: brush strokes and their archive, stamping, stroke masks, the
# clone processor and filter, pixel utilities, the retouch bridges and the
# retouch filter. Paths relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    retouch/DGBrushStroke.cpp
    retouch/DGBrushStrokeArchive.cpp
    retouch/DGBrushStamping.cpp
    retouch/DGBrushStrokeRasterization.cpp
    retouch/DGBrushStrokeCIImageProvider.cpp
    retouch/DGRetouchImageSupport.cpp
    retouch/DGCloneFilter.cpp
    retouch/DGPixelUtilities.cpp
    retouch/DGRetouchUtilities.cpp
    retouch/DGRetouchCIImageProvider.cpp
    retouch/DGRetouchFilter.cpp
    retouch/DGCloneProcessor.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/BrushStrokeTest.cpp
    tests/BrushStrokeArchiveTest.cpp
    tests/BrushStampingTest.cpp
    tests/BrushStrokeMaskImageTest.cpp
    tests/CloneFilterTest.cpp
    tests/RetouchPixelUtilitiesTest.cpp
    tests/RetouchUtilitiesTest.cpp
    tests/RetouchFilterTest.cpp
    tests/CloneProcessorTest.cpp
    tests/RetouchHostFlowTest.cpp)
lum_fuzzer(ostrite_brush_stroke_archive_fuzzer SOURCES fuzz/BrushStrokeArchiveFuzzer.cpp
    LIBS ostrite_filters ostrite_pipeline ostrite_core fnd)
