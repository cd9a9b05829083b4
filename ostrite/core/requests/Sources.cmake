# Sources of this area, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    requests/DGEngineState.cpp
    requests/DG2DArray.cpp
    requests/DGTileArray.cpp
    requests/DGImageRequest.cpp
    requests/DGTileRequest.cpp
    requests/DGEmptyImageRequest.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/TileGridTest.cpp
    tests/ImageRequestTest.cpp
    tests/ImageRequestConsumersTest.cpp)
# The ImageIO and render requests list theirs in ImageIORequests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/ImageIORequests.cmake)
