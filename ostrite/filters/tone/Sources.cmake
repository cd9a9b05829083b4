# Tone filters and the recovery curves, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    tone/DGBiasFilter.cpp
    tone/DGBrightnessContrastFilter.cpp
    tone/DGColorCastCorrectionFilter.cpp
    tone/DGCurvesFilter.cpp
    tone/DGDefinitionFilter.cpp
    tone/DGDefringeFilter.cpp
    tone/DGLevelsCurve.cpp
    tone/DGLevelsFilter.cpp
    tone/DGRecoveryCurves.cpp
    tone/DGRecoveryFilter.cpp
    tone/DGShadowHighlightBlend.cpp
    tone/DGShadowHighlightFilter.cpp
    tone/DGShadowHighlightSettings.cpp
    tone/DGToneSpans.cpp
    tone/DGVibranceFilter.cpp
    tone/DGVignetteFilters.cpp)
# Compiled once per Highway target: not in a unity batch.
set_source_files_properties(tone/DGShadowHighlightBlend.cpp tone/DGToneSpans.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/BiasTest.cpp
    tests/BrightnessContrastTest.cpp
    tests/CurvesTest.cpp
    tests/LevelsTest.cpp
    tests/RecoveryTest.cpp
    tests/ShadowHighlightTest.cpp
    tests/ToneSpansTest.cpp
    tests/VibranceDefinitionVignetteTest.cpp)
