# Sources of the median family, relative to ostrite/repair.
list(APPEND REPAIR_MEDIAN_SOURCES
    median/CMedianParms.cpp
    median/CMedKernel.cpp
    median/CMedianDispatch.cpp
    median/CMedianInterleaved.cpp
    median/CKernelSmall.cpp
    median/CKernel8C.cpp
    median/CKernel8x.cpp
    median/CKernel13x9.cpp
    median/CKernel16C.cpp
    median/CKernel16x128.cpp
    median/CKernel32x128.cpp
    median/CKernel16x96.cpp
    median/CKernelBilateral.cpp
    median/Hist16x128.cpp
    median/OrdinalTransform.cpp
    median/WindowedRanks.cpp
    median/Vodsort.cpp
    median/SmallWindow.cpp
    median/SmallWindowNetsU8Base.cpp
    median/SmallWindowNetsU8Avx2.cpp
    median/SmallWindowNetsU8Avx512.cpp
    median/SmallWindowNetsU16Base.cpp
    median/SmallWindowNetsU16Avx2.cpp
    median/SmallWindowNetsU16Avx512.cpp
    median/SmallWindowNetsF32RawBase.cpp
    median/SmallWindowNetsF32RawAvx2.cpp
    median/SmallWindowNetsF32RawAvx512.cpp
    median/SmallWindowNetsF32KeysBase.cpp
    median/SmallWindowNetsF32KeysAvx2.cpp
    median/SmallWindowNetsF32KeysAvx512.cpp
)
# Each network file compiles alone: together they take minutes.
foreach(pair U8Base U8Avx2 U8Avx512 U16Base U16Avx2 U16Avx512 F32RawBase F32RawAvx2 F32RawAvx512
             F32KeysBase F32KeysAvx2 F32KeysAvx512)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/SmallWindowNets${pair}.cpp
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
list(APPEND REPAIR_MEDIAN_TEST_SOURCES
    median/tests/MedianReferenceTest.cpp
    median/tests/MedianParmsTest.cpp
    median/tests/MedianDispatchTest.cpp
    median/tests/Strip8VectorsTest.cpp
    median/tests/OrdinalTransformTest.cpp
    median/tests/BilateralTest.cpp
    median/tests/SmallWindowTest.cpp
    median/tests/InterleavedTest.cpp
    median/tests/LargeWindowTest.cpp
    median/tests/FlatteningTest.cpp
)
