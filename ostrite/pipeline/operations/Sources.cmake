# The operations, their vocabulary and registry (paths relative to ostrite/pipeline).
list(APPEND OSTRITE_PIPELINE_SOURCES
    operations/DGOperation.cpp
    operations/DGOperationAutoValues.cpp
    operations/DGOperationStoredForm.cpp
    operations/DGOperationSummary.cpp
    operations/DGCustomViewController.cpp
    operations/DGOperationMgr.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/fixtures/OperationTestKinds.cpp
    tests/OperationTest.cpp
    tests/OperationMgrTest.cpp
    tests/HistogramTests.cpp
)
# Built one by one, so the unity batches of the other areas stay as they are.
set(OSTRITE_HISTOGRAM_SOURCES operations/DGAutoValuesCalculator.cpp operations/DGHistogram.cpp)
list(APPEND OSTRITE_PIPELINE_SOURCES ${OSTRITE_HISTOGRAM_SOURCES})
set_source_files_properties(${OSTRITE_HISTOGRAM_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The histograms run on vImage.
cmake_language(DEFER CALL target_link_libraries ostrite_pipeline PUBLIC platform_accelerate)
# Stored dictionaries from outside: a libFuzzer target (clang builds without ThreadSanitizer).
lum_fuzzer(ostrite_pipeline_stored_form_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/OperationStoredFormFuzzer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/OperationTestKinds.cpp
    LIBS ostrite_pipeline ostrite_filters ostrite_core fnd)
# A "brick" bundle in the test program's built-in plug-ins folder (the main
# bundle is the program's folder): an empty module whose principal class the
# test program registers, loaded through the core services' loader.
set(OSTRITE_PIPELINE_TEST_BRICK ${CMAKE_CURRENT_BINARY_DIR}/Contents/PlugIns/OpsTest.brick)
add_library(ostrite_pipeline_test_brick MODULE ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/EmptyPlugInModule.cpp)
set_target_properties(ostrite_pipeline_test_brick PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${OSTRITE_PIPELINE_TEST_BRICK}/Contents/Linux
    OUTPUT_NAME OpsTestBrick PREFIX "" SUFFIX ".so")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/OpsTestBrick.plist
    ${OSTRITE_PIPELINE_TEST_BRICK}/Contents/Info.plist COPYONLY)
function(ostrite_pipeline_add_test_brick_dependency)
    if(TARGET ostrite_pipeline_tests)
        add_dependencies(ostrite_pipeline_tests ostrite_pipeline_test_brick)
    endif()
endfunction()
cmake_language(DEFER CALL ostrite_pipeline_add_test_brick_dependency)
include(${CMAKE_CURRENT_LIST_DIR}/RawOperations.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ConcreteOperations.cmake)
