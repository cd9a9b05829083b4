# The RAW decode and white-balance operations and the RAW filter chain, relative to ostrite/pipeline.
list(APPEND OSTRITE_PIPELINE_SOURCES
    operations/DGRawDecodeOperation.cpp
    operations/DGRawDecodeStage.cpp
    operations/detail/RawStageKernels.cpp
    operations/DGWhiteBalanceOperation.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/fixtures/raw/RawTestFilters.cpp
    tests/RawDecodeOperationTest.cpp
    tests/RawDecodeStageTest.cpp
    tests/WhiteBalanceOperationTest.cpp
)
# The RAW decode summaries' strings table in the test program's bundle (its folder).
configure_file(${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/raw/DGRawDecodeOperation.strings
    ${CMAKE_CURRENT_BINARY_DIR}/Contents/Resources/DGRawDecodeOperation.strings COPYONLY)
