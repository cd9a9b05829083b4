# Sources of the context area: bitmap contexts, fills, image drawing.
list(APPEND GRAPHICS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextCoverage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextDrawImage.cpp)
list(APPEND GRAPHICS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/context/ContextDrawImageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/context/ContextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/context/ScenarioTest.cpp)
# The quarter-turn tests also compare with vImage once the accelerate library exists.
if(TARGET platform_accelerate)
    list(APPEND GRAPHICS_TEST_LIBS platform_accelerate)
endif()
list(APPEND GRAPHICS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ContextEffects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Gradient.cpp)
list(APPEND GRAPHICS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../tests/context/ContextEffectsTest.cpp)
