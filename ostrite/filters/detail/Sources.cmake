# Edge sharpening, the bilateral convolutions, noise reduction and skin
# smoothing, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    detail/DGBilateralConvolution.cpp
    detail/DGBilateralDiscRows.cpp
    detail/DGBilateralDiscTaps.cpp
    detail/DGBilateralFilter.cpp
    detail/DGBilateralKernels.cpp
    detail/DGBilateralPatterns.cpp
    detail/DGDetailApply.cpp
    detail/DGDetailGeometry.cpp
    detail/DGProSharpenFilter.cpp
    detail/DGProSharpenKernels.cpp
    detail/DGProSharpenPassKernel.cpp
    detail/DGSkinSmoothingFilter.cpp
    detail/DGSkinSmoothingKernels.cpp
    detail/DGSkinSmoothingPassKernels.cpp)
# Compiled once per instruction-set target: not in a unity batch.
set_source_files_properties(detail/DGBilateralDiscRows.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/BilateralConvolutionTest.cpp
    tests/BilateralOnePassTest.cpp
    tests/DetailFamiliesRegistrationTest.cpp
    tests/BilateralFilterTest.cpp
    tests/ProSharpenTest.cpp
    tests/ProSharpenOnePassTest.cpp
    tests/SkinSmoothingTest.cpp
    tests/SkinSmoothingOnePassTest.cpp)
