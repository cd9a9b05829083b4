# The thread-check setting of a build (fnd/ThreadChecks.hpp), written into a
# header that is installed with the other headers: classes that hold ranked
# locks or owner records have one layout in the libraries and in every host,
# whatever the host's build type or compiler flags, because a host reads the
# setting from the package instead of deriving it from its own NDEBUG.
#
# LUM_THREAD_CHECKS: AUTO (checks on in builds without NDEBUG and in the
# address and thread sanitizer builds), ON or OFF.
set(LUM_THREAD_CHECKS AUTO CACHE STRING "Debug-time lock-rank and owner-thread checks: AUTO, ON or OFF")
set_property(CACHE LUM_THREAD_CHECKS PROPERTY STRINGS AUTO ON OFF)

# lum_thread_checks_value(<out-var>)
# The setting as 0, 1 or a generator expression of the configuration (for
# generators with several configurations): what the libraries compile with.
function(lum_thread_checks_value out)
    if(LUM_THREAD_CHECKS STREQUAL "ON")
        set(${out} 1 PARENT_SCOPE)
        return()
    elseif(LUM_THREAD_CHECKS STREQUAL "OFF")
        set(${out} 0 PARENT_SCOPE)
        return()
    elseif(NOT LUM_THREAD_CHECKS STREQUAL "AUTO")
        message(FATAL_ERROR "LUM_THREAD_CHECKS is AUTO, ON or OFF, not \"${LUM_THREAD_CHECKS}\"")
    endif()
    if(LUM_SANITIZE MATCHES "address|thread")
        set(${out} 1 PARENT_SCOPE)
        return()
    endif()
    if(" ${CMAKE_CXX_FLAGS} " MATCHES "[ ]-DNDEBUG[ ]")
        set(${out} 0 PARENT_SCOPE)
        return()
    endif()
    # The configurations whose flags define NDEBUG compile the checks out.
    set(unchecked)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
        string(TOUPPER "${config}" upper)
        if(" ${CMAKE_CXX_FLAGS_${upper}} " MATCHES "[ ]-DNDEBUG[ ]")
            list(APPEND unchecked ${config})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES unchecked)
    if(NOT unchecked)
        set(${out} 1 PARENT_SCOPE)
    else()
        list(JOIN unchecked "," configs)
        set(${out} "$<IF:$<CONFIG:${configs}>,0,1>" PARENT_SCOPE)
    endif()
endfunction()

# lum_thread_checks_header(<target> <folder>)
# Writes <folder>/$<CONFIG>/fnd/ThreadChecksConfig.hpp, puts it on the
# target's public include path in the build, and installs it beside the
# target's headers.
function(lum_thread_checks_header target folder)
    lum_thread_checks_value(value)
    set(header "${folder}/$<CONFIG>/fnd/ThreadChecksConfig.hpp")
    file(GENERATE OUTPUT "${header}" CONTENT "#pragma once
// Written by the build: 1 when the libraries were compiled with their thread
// checks (fnd/ThreadChecks.hpp), 0 when without. Every program that includes
// the libraries' headers takes this setting, so that the classes holding
// ranked locks have the libraries' layout.
#define FND_LIBRARY_THREAD_CHECKS ${value}
")
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${folder}/$<CONFIG>>")
    install(FILES "${header}" DESTINATION ${LUM_INSTALL_INCLUDEDIR}/fnd COMPONENT development)
endfunction()
