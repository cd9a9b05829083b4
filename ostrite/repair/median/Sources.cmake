# Sources of the median family, relative to ostrite/repair.
list(APPEND REPAIR_MEDIAN_SOURCES
    median/CMedianParms.cpp
    median/CMedKernel.cpp
    median/CMedianDispatch.cpp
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
)
list(APPEND REPAIR_MEDIAN_TEST_SOURCES
    median/tests/MedianReferenceTest.cpp
    median/tests/MedianParmsTest.cpp
    median/tests/MedianDispatchTest.cpp
    median/tests/Strip8VectorsTest.cpp
    median/tests/OrdinalTransformTest.cpp
    median/tests/BilateralTest.cpp
    median/tests/SmallWindowTest.cpp
    median/tests/LargeWindowTest.cpp
    median/tests/FlatteningTest.cpp
)
