# Red-eye repair: the window record, classifiers, markers and the three
# generations of repair. Paths relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    redeye/RedEyeClassifiers.cpp
    redeye/RedEyeMarkers.cpp
    redeye/RedEyeFirstGeneration.cpp
    redeye/RedEyeChunks.cpp
    redeye/RedEyeSecondGeneration.cpp
    redeye/RedEyeThirdGeneration.cpp
)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/RedEyeClassifierTest.cpp
    tests/RedEyeFirstGenerationTest.cpp
    tests/RedEyeSecondGenerationTest.cpp
    tests/RedEyeThirdGenerationTest.cpp
)
