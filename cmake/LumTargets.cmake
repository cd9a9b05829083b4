# Flags, warnings and sanitizers shared by every target, and the helpers that
# each folder's CMakeLists.txt uses to declare its libraries and tests.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(LUM_CCACHE ccache)
if(LUM_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${LUM_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${LUM_CCACHE})
endif()

# No fast-math anywhere: several libraries give exact single-precision results.
add_compile_options(-Wall -Wextra -fno-fast-math)

if(LUM_SANITIZE)
    add_compile_options(-fsanitize=${LUM_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${LUM_SANITIZE})
    if(LUM_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# lum_library(<name> <SHARED|STATIC|OBJECT|MODULE> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
# Declares a library whose headers are included from the repository root.
function(lum_library name kind)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} ${kind} ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
endfunction()

# lum_test(<name> SOURCES ... LIBS ...)
# One GoogleTest executable per library; every test runs in a fresh temporary
# home (see testing/TestMain.cpp) and is registered with ctest.
function(lum_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lum_test_main GTest::gtest GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# lum_benchmark(<name> SOURCES ... LIBS ...)
function(lum_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
