# Red-eye repair: the window record, classifiers, markers, the three
# generations of repair, and the red-eye filter with its image provider.
# Paths relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    redeye/RedEyeClassifiers.cpp
    redeye/RedEyeMarkers.cpp
    redeye/RedEyeFirstGeneration.cpp
    redeye/RedEyeChunks.cpp
    redeye/RedEyeSecondGeneration.cpp
    redeye/RedEyeThirdGeneration.cpp
    redeye/RedEyeSpots.cpp
    redeye/DGRedEyeCIImageProvider.cpp
    redeye/DGRedEyeFilter.cpp
)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/RedEyeClassifierTest.cpp
    tests/RedEyeFilterTest.cpp
    tests/RedEyeFirstGenerationTest.cpp
    tests/RedEyeSecondGenerationTest.cpp
    tests/RedEyeThirdGenerationTest.cpp
    tests/RedEyeWindowBoundsTest.cpp
)
