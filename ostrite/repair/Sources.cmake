# Sources of the repair core (the median family lists its own in median/).
list(APPEND REPAIR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RepairTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RepairDebug.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CBaseObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CMemEnv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CMemDescriptor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CMemBlock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CGrid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CGrNavigator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CKernel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlendThroughMask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InwardBlurBuffers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InwardBlurFill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InwardBlur.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Isophotes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CGaussian.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GaussianVariance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AutoFixRepair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AutoFixSearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AutoFix.cpp
)
list(APPEND REPAIR_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/MemBlockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/GridTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KernelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/GaussianTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/InwardBlurTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AutoFixTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/IsophotesTest.cpp
)
