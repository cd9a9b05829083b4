# Edge sharpening, the bilateral convolutions, noise reduction and skin
# smoothing, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    detail/DGBilateralConvolution.cpp
    detail/DGBilateralFilter.cpp
    detail/DGBilateralKernels.cpp
    detail/DGBilateralPatterns.cpp
    detail/DGDetailApply.cpp
    detail/DGDetailGeometry.cpp
    detail/DGProSharpenFilter.cpp
    detail/DGProSharpenKernels.cpp
    detail/DGSkinSmoothingFilter.cpp
    detail/DGSkinSmoothingKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/BilateralConvolutionTest.cpp
    tests/DetailFamiliesRegistrationTest.cpp
    tests/BilateralFilterTest.cpp
    tests/ProSharpenTest.cpp
    tests/SkinSmoothingTest.cpp)
