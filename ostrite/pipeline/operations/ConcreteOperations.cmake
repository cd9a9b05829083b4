# The concrete operations in their families, relative to ostrite/pipeline.
set(OSTRITE_CONCRETE_OPERATION_SOURCES
    operations/detail/LegacyArchive.cpp
    operations/detail/FilterBackedInputs.cpp
    operations/DGUpgradeableOperation.cpp
    operations/DGCIWrapperOperation.cpp
    operations/DGUnavailableOperation.cpp
    operations/geometry/DGStraightenOperation.cpp
    operations/geometry/DGCropOperation.cpp
    operations/geometry/DGFlipOperation.cpp
    operations/geometry/DGPostCropOperation.cpp
    operations/geometry/DGPostRotateOperation.cpp
    operations/DGImageCompositeScaledOperation.cpp
    operations/lens/DGVignetteOperation.cpp
    operations/lens/DGDevignetteOperation.cpp
    operations/lens/DGLinearVignetteOperation.cpp
    operations/lens/DGChromaticAberrationOperation.cpp
    operations/diagnostics/DGColorSpaceTestOperation.cpp
    operations/diagnostics/DGExtendedRangeTestOperation.cpp
    operations/finedetail/DGSharpenOperation.cpp
    operations/finedetail/DGNoiseReductionOperation.cpp
    operations/finedetail/DGProEdgeSharpenOperation.cpp
    operations/finedetail/DGShadowHighlightOperation.cpp
    operations/color/DGColorMonochromeOperation.cpp
    operations/color/DGSepiaToneOperation.cpp
    operations/color/DGMonochromeMixerOperation.cpp
    operations/color/DGGammaOperation.cpp
    operations/brush/DGBrushFilterOperation.cpp
    operations/brush/DGBrushBlendModeOperation.cpp
    operations/brush/DGVRXBlurOperation.cpp
    operations/brush/DGVRXTintOperation.cpp
    operations/brush/DGVRXBurnOperation.cpp
    operations/brush/DGVRXNoiseOperation.cpp
    operations/brush/DGVRXSaturationOperation.cpp
    operations/brush/DGVRXMultiplyOperation.cpp
    operations/brush/DGVRXSkinSmoothingOperation.cpp
    operations/brush/DGVRXDefringeOperation.cpp
    operations/brush/DGVRXContrastOperation.cpp
    operations/brush/DGVRXOverlayBlendOperation.cpp
    operations/brush/DGVRXDodgeOperation.cpp
    operations/brush/DGVRXDefinitionOperation.cpp
    operations/brush/DGVRXSharpenOperation.cpp
    operations/brush/DGVRXVibrancyOperation.cpp
)
list(APPEND OSTRITE_PIPELINE_SOURCES ${OSTRITE_CONCRETE_OPERATION_SOURCES})
# Built one by one, so the unity batches of the other areas stay as they are.
set_source_files_properties(${OSTRITE_CONCRETE_OPERATION_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/UpgradeableOperationTest.cpp
    tests/GeometryOperationsTest.cpp
    tests/ColourOperationsTest.cpp
    tests/StoredFormTableTest.cpp
    tests/LensOperationsTest.cpp
    tests/ImageCompositeScaledTest.cpp
    tests/TestOperationsTest.cpp
    tests/DetailOperationsTest.cpp
    tests/BrushOperationsTests.cpp
    tests/fixtures/EngineFilterStandIn.cpp
    tests/fixtures/FacadeRender.cpp
)
# The colour operations hold platform colours.
cmake_language(DEFER CALL target_link_libraries ostrite_pipeline PUBLIC platform_appkit)
# The engine's bundle beside the test program, where the facade finds it
# beside the library: the placeholder's texts come from it.
foreach(ostrite_bundle_file Contents/Info.plist Contents/Resources/en.lproj/Localizable.strings
        Contents/Resources/en.lproj/DGUnavailableOperation.strings)
    configure_file(${PROJECT_SOURCE_DIR}/ostrite/core/facade/resources/Ostrite.bundle/${ostrite_bundle_file}
        ${CMAKE_CURRENT_BINARY_DIR}/Ostrite.bundle/${ostrite_bundle_file} COPYONLY)
endforeach()
