# Flags, warnings and sanitizers shared by every target, and the helpers that
# each folder's CMakeLists.txt uses to declare its libraries and tests.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# ccache, shared by every build folder of every clone on the machine: paths
# under the source root are hashed relative to it and the build folder is not
# hashed, so a fresh clone (CI's) reuses the objects of the session's own build
# of the same commit (with __FILE__ named from the root, below).
find_program(LUM_CCACHE ccache)
if(LUM_CCACHE)
    set(LUM_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=25G
        # The test code's precompiled header (lum_test_code, below): ccache
        # reuses objects built with it when it tolerates the header's macros
        # and times and hashes the header's checksum instead of its bytes.
        CCACHE_SLOPPINESS=pch_defines,time_macros
        CCACHE_PCH_EXTSUM=true
        ${LUM_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${LUM_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${LUM_CCACHE_LAUNCHER})
endif()

# Unity builds: each target compiles its sources in batches of 8, so the
# standard and project headers are parsed once per batch instead of once per
# file. Names at file scope (anonymous namespaces included) must therefore be
# unique within a target. LUM_UNITY_BATCH=0 builds file by file.
set(LUM_UNITY_BATCH 8 CACHE STRING "Sources per unity batch; 0 compiles every file alone")
if(LUM_UNITY_BATCH GREATER 0)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${LUM_UNITY_BATCH})
    # g++ takes the sources of a batch for headers and warns that a test
    # fixture in an anonymous namespace gives its tests internal linkage.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-subobject-linkage)
    endif()
endif()

# lld links the same objects several times faster than the default linker;
# without it the toolchain's default linker is used.
find_program(LUM_LLD NAMES ld.lld)
option(LUM_USE_LLD "Link with lld when it is installed" ON)
if(LUM_USE_LLD AND LUM_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# Coverage instrumentation for libFuzzer in every target (make fuzz).
option(LUM_FUZZ "Instrument everything for the libFuzzer targets" OFF)
if(LUM_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# __FILE__ and the debug information name files relatively, so that objects
# (test names, assertion texts, line tables) do not depend on the folder of
# the clone, ccache shares them between clones, and a stack trace names the
# files of the clone it is read in: a source is named from the source root
# (or, when ccache has made its path relative, from the build folder), and the
# compilation folder is ".".
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -fdebug-prefix-map=${PROJECT_BINARY_DIR}=.)

# The Profile configuration (CMAKE_BUILD_TYPE=Profile): optimised, with debug
# information and frame pointers, for sampling profilers; the system panels'
# bundle ships in it and in Debug.
# project() leaves empty entries for a build type it does not know: fill them.
foreach(lang C CXX)
    if(NOT CMAKE_${lang}_FLAGS_PROFILE)
        set(CMAKE_${lang}_FLAGS_PROFILE "-O2 -g -fno-omit-frame-pointer -DNDEBUG" CACHE STRING
            "${lang} flags of the Profile configuration" FORCE)
    endif()
endforeach()

# No fast-math anywhere: several libraries give exact single-precision results.
add_compile_options(-Wall -Wextra -fno-fast-math)

if(LUM_SANITIZE)
    # Sanitizer reports need file and line, not variables: line tables cost far
    # less to compile and link than full debug information.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        string(REPLACE "-g" "-gline-tables-only" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
        string(REPLACE "-g" "-gline-tables-only" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
    endif()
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

# lum_test_code(<target>)
# Test code is compiled without optimisation: it is over half of what is
# compiled, mostly GoogleTest's templates, costs three times as much to compile
# optimised, and spends its time waiting on the libraries under test, which
# keep the build's own level. Tests whose own code computes heavily (plain
# reference implementations over many images) are declared OPTIMISED.
#
# Test executables also share one precompiled header (lum_test_pch: GoogleTest,
# GoogleMock and the standard headers tests use), which would otherwise be
# parsed again in every unity batch. Libraries of test code keep parsing them:
# they are position-independent, the executables are not, and clang reuses a
# precompiled header only under the same code model. LUM_TEST_PCH=OFF turns
# the header off.
option(LUM_TEST_PCH "Compile test executables with one shared precompiled header (clang)" ON)
# The header's options are clang's; g++ (make bench) parses the headers per batch.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(LUM_TEST_PCH OFF)
endif()
# clang takes the header by a driver option, whose path ccache writes relative
# to the build folder (CMake's default passes it through -Xclang, which ccache
# keeps absolute, so no other build folder would hit the cache).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE>)
endif()
function(lum_test_code target)
    target_compile_options(${target} PRIVATE -O0)
    get_target_property(type ${target} TYPE)
    if(LUM_TEST_PCH AND TARGET lum_test_pch AND type STREQUAL "EXECUTABLE")
        # Same language options as the header: -pthread, which some tests
        # have from the libraries they link.
        target_compile_options(${target} PRIVATE -pthread)
        target_precompile_headers(${target} REUSE_FROM lum_test_pch)
        if(TARGET lum_test_pch_sum)
            add_dependencies(${target} lum_test_pch_sum)
        endif()
    endif()
endfunction()

# lum_test(<name> [OPTIMISED] SOURCES ... LIBS ...)
# One GoogleTest executable per library; every test runs in a fresh temporary
# home (see testing/TestMain.cpp) and is registered with ctest.
function(lum_test name)
    cmake_parse_arguments(ARG "OPTIMISED" "" "SOURCES;LIBS" ${ARGN})
    if(NOT LUM_BUILD_TESTS)
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(NOT ARG_OPTIMISED)
        lum_test_code(${name})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lum_test_main GTest::gtest GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# lum_benchmark(<name> SOURCES ... LIBS ...)
function(lum_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# lum_fuzzer(<name> SOURCES ... LIBS ...)
# A libFuzzer target, built with every clang build so that it keeps compiling.
# For real fuzzing use `make fuzz`: its build instruments the libraries too
# (LUM_FUZZ), so the fuzzer is guided by the coverage of the code under test.
function(lum_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR LUM_SANITIZE MATCHES "thread" OR NOT LUM_BUILD_TESTS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(NOT TARGET fuzzers)
        add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# With the tests off, the test executables that folders declare themselves
# (those linking GoogleTest) leave the default build.
function(lum_exclude_tests_from_all dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            get_target_property(links ${target} LINK_LIBRARIES)
            if(links AND "GTest::gtest" IN_LIST links)
                set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
            endif()
        endif()
    endforeach()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child ${children})
        lum_exclude_tests_from_all(${child})
    endforeach()
endfunction()
