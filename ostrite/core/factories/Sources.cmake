# The cache factories and the pixel format readers, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGDepthReaders.cpp
    factories/DGFormatReaders.cpp
    factories/DGFactoryCoordination.cpp
    factories/DGFactoryReadMessages.cpp
    factories/DGFactoryRegistrations.cpp
    factories/DGFactoryThreads.cpp
    factories/DGImageIOFactory.cpp
    factories/DGImageIOBandReads.cpp
    factories/detail/DGPagePopulation.cpp
    factories/detail/DGStripDecode.cpp
    factories/DGImageIOThumbnails.cpp
    factories/DGEmptyImageFactory.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/FactoryEmptyImageTest.cpp
    tests/FactoryImageIOTest.cpp
    tests/PagePopulationTest.cpp
    tests/StripDecodeTest.cpp
    tests/FactoryCoordinationTest.cpp
    tests/FormatReaderTest.cpp
    tests/FormatRowKernelsTest.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/JPEGDecode.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/JPEGPages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Tier2.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/VRAMWarehouse.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MaskCache.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Movie.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Proxy.cmake)
