# Installation for hosts: every deliverable library, its public headers, the
# bundle folders beside it, a CMake package (find_package(Lumetra CONFIG),
# one imported target Lumetra::<name> per library) and a pkg-config file per
# library. Headers go under include/lumetra with the paths the sources use
# ("fnd/Object.hpp", "corwick/base/XTObject.hpp"), so a host's includes are
# those of the tree.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LUM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/lumetra)
set(LUM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumetra)
set(LUM_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set_property(GLOBAL PROPERTY LUM_INSTALLED_TARGETS "")

include(${CMAKE_CURRENT_LIST_DIR}/LumThreadChecks.cmake)

# lum_public_headers(<out-var> ROOT <dir> DIRS <sub>... [ENTRIES <header>...]
#                    [LEFT_OUT <var>])
# The headers a host may include, relative to ROOT, found under the DIRS
# (tests, fuzzers, tools and benchmarks aside). Without ENTRIES: every header
# except the private ones of src/ folders, which are kept only where a public
# header includes them. (The libraries' detail/ folders hold classes a host
# uses beside helpers; they are installed whole.) With ENTRIES: the library's
# stated surface, those headers and every header of the DIRS they include.
# Either way the included headers are followed to a fixed point, so the set
# compiles alone; LEFT_OUT receives the headers of the DIRS not in it.
function(lum_public_headers out)
    cmake_parse_arguments(ARG "" "ROOT;LEFT_OUT" "DIRS;ENTRIES" ${ARGN})
    set(public)
    set(private)
    foreach(dir ${ARG_DIRS})
        if(dir STREQUAL ".")
            set(base ${ARG_ROOT})
        else()
            set(base ${ARG_ROOT}/${dir})
        endif()
        file(GLOB_RECURSE found RELATIVE ${ARG_ROOT} CONFIGURE_DEPENDS ${base}/*.hpp ${base}/*.h)
        foreach(header ${found})
            if(header MATCHES "(^|/)(tests|testing|fuzz|tools|bench)/")
                continue()
            elseif(ARG_ENTRIES OR header MATCHES "(^|/)src/")
                list(APPEND private ${header})
            else()
                list(APPEND public ${header})
            endif()
        endforeach()
    endforeach()
    foreach(entry ${ARG_ENTRIES})
        list(FIND private "${entry}" index)
        if(index EQUAL -1)
            message(FATAL_ERROR "lum_public_headers: the entry ${entry} is not a header under ${ARG_ROOT}/{${ARG_DIRS}}")
        endif()
        list(REMOVE_AT private ${index})
        list(APPEND public ${entry})
    endforeach()
    # Headers reached from a public one are public too (to a fixed point).
    set(queue ${public})
    while(queue)
        list(POP_FRONT queue header)
        file(STRINGS ${ARG_ROOT}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
        get_filename_component(here ${header} DIRECTORY)
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
            foreach(candidate "${included}" "${here}/${included}")
                cmake_path(NORMAL_PATH candidate)
                list(FIND private "${candidate}" index)
                if(index GREATER -1)
                    list(REMOVE_AT private ${index})
                    list(APPEND public ${candidate})
                    list(APPEND queue ${candidate})
                endif()
            endforeach()
        endforeach()
    endwhile()
    list(SORT public)
    set(${out} ${public} PARENT_SCOPE)
    if(ARG_LEFT_OUT)
        set(${ARG_LEFT_OUT} ${private} PARENT_SCOPE)
    endif()
endfunction()

# lum_install(<target> HEADER_ROOT <dir> HEADER_DIRS <sub>...
#             [PUBLIC_HEADERS <header>...] [BUNDLE <name>] [DESCRIPTION <text>])
# Installs a shared library with its public headers (see lum_public_headers;
# PUBLIC_HEADERS, relative to HEADER_ROOT, are the entries of a library whose
# headers sit beside its sources),
# the bundle folder built beside it (<name>.bundle), exports it as
# Lumetra::<target> and writes lumetra-<target>.pc. Every public header also
# gets a translation unit of its own in the test build, so each compiles alone.
function(lum_install target)
    cmake_parse_arguments(ARG "" "HEADER_ROOT;BUNDLE;DESCRIPTION" "HEADER_DIRS;PUBLIC_HEADERS" ${ARGN})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    # The package's name inside the tree too, so a host's CMake reads the same
    # whether it adds this tree or finds the installed package.
    add_library(Lumetra::${target} ALIAS ${target})
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${LUM_INSTALL_INCLUDEDIR}>)
    # A package built with sanitizers needs their run-time in every program.
    # (Its thread-check setting travels in fnd/ThreadChecksConfig.hpp, which
    # every host reads whatever its flags: LumThreadChecks.cmake.)
    if(LUM_SANITIZE)
        target_link_options(${target} INTERFACE $<INSTALL_INTERFACE:-fsanitize=${LUM_SANITIZE}>)
    endif()
    install(TARGETS ${target} EXPORT LumetraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    lum_public_headers(headers ROOT ${ARG_HEADER_ROOT} DIRS ${ARG_HEADER_DIRS} ENTRIES ${ARG_PUBLIC_HEADERS}
        LEFT_OUT left)
    set_property(TARGET ${target} PROPERTY LUM_HEADER_ROOT ${ARG_HEADER_ROOT})
    set_property(TARGET ${target} PROPERTY LUM_PUBLIC_HEADERS ${headers})
    set_property(TARGET ${target} PROPERTY LUM_UNINSTALLED_HEADERS ${left})
    foreach(header ${headers})
        get_filename_component(folder ${header} DIRECTORY)
        install(FILES ${ARG_HEADER_ROOT}/${header}
            DESTINATION ${LUM_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
    endforeach()
    if(ARG_BUNDLE)
        install(DIRECTORY $<TARGET_FILE_DIR:${target}>/${ARG_BUNDLE}.bundle USE_SOURCE_PERMISSIONS
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
    endif()
    set_property(GLOBAL APPEND PROPERTY LUM_INSTALLED_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY LUM_DESCRIPTION "${ARG_DESCRIPTION}")
    if(LUM_BUILD_TESTS)
        lum_header_checks(${target} ${ARG_HEADER_ROOT} ${headers})
    endif()
endfunction()

# One object file per public header, compiled with only what the library
# gives its users (its usage requirements): a header that needs another
# header it does not include fails here.
function(lum_header_checks target root)
    set(sources)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/header-checks/${target})
    foreach(header ${ARGN})
        string(MAKE_C_IDENTIFIER ${header} stem)
        set(source ${folder}/${stem}.cpp)
        set(text "#include \"${header}\"\n")
        if(EXISTS ${source})
            file(READ ${source} old)
        else()
            set(old "")
        endif()
        if(NOT old STREQUAL text)
            file(WRITE ${source} "${text}")
        endif()
        list(APPEND sources ${source})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_library(${target}_header_checks OBJECT ${sources})
    set_target_properties(${target}_header_checks PROPERTIES UNITY_BUILD OFF)
    target_compile_options(${target}_header_checks PRIVATE -O0 -g0)
    target_link_libraries(${target}_header_checks PRIVATE ${target})
    if(NOT TARGET header_checks)
        add_custom_target(header_checks ALL)
    endif()
    add_dependencies(header_checks ${target}_header_checks)
endfunction()

# Every installed header's quoted includes, checked against the headers the
# libraries leave out of the install: a public header of one library that
# includes a header another library does not install would break a host
# (the tree's own header checks cannot see that, since they compile against
# the sources). Fails the configuration, naming both headers.
function(lum_check_installed_includes)
    get_property(targets GLOBAL PROPERTY LUM_INSTALLED_TARGETS)
    # Left-out headers by path relative to their root, with their library.
    set(leftNames)
    set(leftOwners)
    foreach(target ${targets})
        get_target_property(left ${target} LUM_UNINSTALLED_HEADERS)
        if(NOT left)
            continue()
        endif()
        foreach(header ${left})
            list(APPEND leftNames ${header})
            list(APPEND leftOwners ${target})
        endforeach()
    endforeach()
    if("${leftNames}" STREQUAL "")
        return()
    endif()
    set(failures)
    foreach(target ${targets})
        get_target_property(root ${target} LUM_HEADER_ROOT)
        get_target_property(headers ${target} LUM_PUBLIC_HEADERS)
        foreach(header ${headers})
            file(STRINGS ${root}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
            get_filename_component(here ${header} DIRECTORY)
            foreach(line ${lines})
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
                foreach(candidate "${included}" "${here}/${included}")
                    cmake_path(NORMAL_PATH candidate)
                    list(FIND leftNames "${candidate}" index)
                    if(index GREATER -1)
                        list(GET leftOwners ${index} owner)
                        get_target_property(ownerRoot ${owner} LUM_HEADER_ROOT)
                        if(EXISTS ${ownerRoot}/${candidate})
                            list(APPEND failures "${header} (${target}) includes ${candidate}, which ${owner} does not install")
                        endif()
                    endif()
                endforeach()
            endforeach()
        endforeach()
    endforeach()
    if(failures)
        list(JOIN failures "\n  " text)
        message(FATAL_ERROR "Installed headers include headers left out of the install "
            "(add them to their library's PUBLIC_HEADERS):\n  ${text}")
    endif()
endfunction()

# The package files, once every library has declared itself (called last by
# the top-level CMakeLists.txt).
function(lum_install_package)
    get_property(targets GLOBAL PROPERTY LUM_INSTALLED_TARGETS)
    lum_check_installed_includes()
    # Folders of the source tree are for the build only; an installed target
    # carries the install's include folder instead.
    foreach(target ${targets})
        get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
        set(kept)
        foreach(folder ${folders})
            if(folder MATCHES "^\\$<")
                list(APPEND kept "${folder}")
            else()
                list(APPEND kept "$<BUILD_INTERFACE:${folder}>")
            endif()
        endforeach()
        set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kept}")
    endforeach()
    install(EXPORT LumetraTargets NAMESPACE Lumetra:: DESTINATION ${LUM_INSTALL_CMAKEDIR}
        COMPONENT development)
    set(LUM_PACKAGE_TARGETS ${targets})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumetraConfig.cmake.in
        ${PROJECT_BINARY_DIR}/LumetraConfig.cmake INSTALL_DESTINATION ${LUM_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumetraConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/LumetraConfig.cmake ${PROJECT_BINARY_DIR}/LumetraConfigVersion.cmake
        DESTINATION ${LUM_INSTALL_CMAKEDIR} COMPONENT development)
    foreach(target ${targets})
        lum_pkg_config_file(${target})
    endforeach()
endfunction()

# lumetra-<target>.pc: the library, the include folder, and the Lumetra
# libraries it links publicly as Requires.
function(lum_pkg_config_file target)
    get_target_property(description ${target} LUM_DESCRIPTION)
    get_target_property(output ${target} OUTPUT_NAME)
    if(NOT output)
        set(output ${target})
    endif()
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    get_property(installed GLOBAL PROPERTY LUM_INSTALLED_TARGETS)
    set(requires)
    foreach(link ${links})
        if(TARGET ${link} AND link IN_LIST installed)
            list(APPEND requires lumetra-${link})
        endif()
    endforeach()
    list(JOIN requires ", " requires)
    set(sanitize "")
    if(LUM_SANITIZE)
        set(sanitize " -fsanitize=${LUM_SANITIZE}")
    endif()
    set(text "prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${LUM_INSTALL_INCLUDEDIR}

Name: lumetra-${target}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${output}${sanitize}
Cflags: -I\${includedir} -std=c++20
")
    file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/lumetra-${target}.pc "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/lumetra-${target}.pc
        DESTINATION ${LUM_INSTALL_PKGCONFIGDIR} COMPONENT development)
endfunction()
