include(${CMAKE_CURRENT_LIST_DIR}/Retouching.cmake)
