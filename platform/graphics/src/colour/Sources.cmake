# Sources of the colour area: colour spaces, transforms, ColorSync profiles and worlds.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)

list(APPEND GRAPHICS_SOURCES
    src/colour/ColorSpace.cpp
    src/colour/ColorTransform.cpp
    src/colour/ColorWorld.cpp
    src/colour/IccCheck.cpp
    src/colour/LcmsSupport.cpp
    src/colour/MatrixPath.cpp
    src/colour/MatrixPathHwy.cpp
    src/colour/NamedSpaces.cpp
    src/colour/Profile.cpp
    src/colour/ProfileCurves.cpp
    src/colour/ProfileIteration.cpp)
find_package(hwy REQUIRED)
list(APPEND GRAPHICS_PRIVATE_LIBS PkgConfig::LCMS2 hwy::hwy)
# Highway's foreach_target.h re-includes its own file once per target.
set_source_files_properties(src/colour/MatrixPathHwy.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

list(APPEND GRAPHICS_TEST_SOURCES
    tests/colour/ColorSpaceTest.cpp
    tests/colour/ColorSyncTest.cpp
    tests/colour/ColorTransformTest.cpp)
list(APPEND GRAPHICS_TEST_LIBS PkgConfig::LCMS2)

lum_fuzzer(icc_profile_fuzzer SOURCES fuzz/IccProfileFuzzer.cpp LIBS platform_graphics)
