# Sources of the image area: images, data providers, access sessions, data consumers.
list(APPEND GRAPHICS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AccessSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataConsumer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageRows.cpp)
list(APPEND GRAPHICS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/image/AccessSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/image/DataConsumerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/image/DataProviderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/image/ImageTest.cpp)
