# The filter registry, attributes, kernels by routine, samplers, shapes and
# the built-in filters.
list(APPEND CI_SOURCES
    src/filters/core/Filter.cpp
    src/filters/core/FilterRegistry.cpp
    src/filters/core/FilterShape.cpp
    src/filters/core/KernelLibrary.cpp
    src/filters/core/KernelSampler.cpp
    src/filters/core/VectorColor.cpp
    src/filters/core/VectorColorArchiving.cpp
    src/filters/builtin/FilterFamilies.cpp
    src/filters/builtin/GeometryFilters.cpp
    src/filters/builtin/CIAffineClamp.cpp
    src/filters/builtin/CIBlendWithMask.cpp
    src/filters/builtin/CIColorControls.cpp
    src/filters/builtin/CIColorCube.cpp
    src/filters/builtin/CIColorMatrix.cpp
    src/filters/builtin/CIColorMonochrome.cpp
    src/filters/builtin/CIConstantColorGenerator.cpp
    src/filters/builtin/CICrop.cpp
    src/filters/builtin/CIDissolveTransition.cpp
    src/filters/builtin/CIGammaAdjust.cpp
    src/filters/builtin/CIGaussianBlur.cpp
    src/filters/builtin/CIHueAdjust.cpp
    src/filters/builtin/CILanczosScaleTransform.cpp
    src/filters/builtin/CIMultiplyBlendMode.cpp
    src/filters/builtin/CIMultiplyCompositing.cpp
    src/filters/builtin/CIOverlayBlendMode.cpp
    src/filters/builtin/CISepiaTone.cpp
    src/filters/builtin/CISharpenLuminance.cpp
    src/filters/builtin/CISourceOverCompositing.cpp
    src/filters/builtin/CITagWithColorSpace.cpp
    src/filters/builtin/CIUnsharpMask.cpp
    src/filters/builtin/UnsharpSpans.cpp)
# Highway's per-target compilation includes the file into itself.
set_source_files_properties(src/filters/builtin/UnsharpSpans.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND CI_TEST_SOURCES
    tests/filters/ApplySamplerShapeTest.cpp
    tests/filters/BuiltInFilterTest.cpp
    tests/filters/FilterKeyValueTest.cpp
    tests/filters/KernelTest.cpp
    tests/filters/MathsPropertyTest.cpp
    tests/filters/RegistryTest.cpp
    tests/filters/UnsharpSpansTest.cpp
    tests/filters/VectorColorTest.cpp
    tests/filters/VectorColorArchiveTest.cpp)
lum_fuzzer(kernel_text_fuzzer SOURCES fuzz/KernelTextFuzzer.cpp LIBS platform_coreimage)
