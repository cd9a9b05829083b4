# Fails when a shared library exports a symbol of the expression engine, so
# that the producer's and the renderer's copies can never bind to each other.
#   cmake -DNM=<nm> -DENGINE=<engine archive> -DLIBRARIES=<a.so>|<b.so>
#         -DEXPORTS=<mangled name part>|<...> -P EngineSymbolsHidden.cmake
# A symbol of the engine is one that the archive itself defines (a strong
# definition: its functions, variables, vtables and type descriptors), or one
# whose mangled name mentions a class, namespace or function of the engine (a
# template instantiated over an engine type). The weak copies of inline code
# from other libraries and of the standard library over standard types, which
# the engine's objects also carry, are not the engine's.
# EXPORTS names, for each library in turn, a text that its exported symbols
# must contain (its public class), so a check that sees nothing fails too.

cmake_minimum_required(VERSION 3.25)

foreach(var NM ENGINE LIBRARIES EXPORTS)
    if(NOT ${var})
        message(FATAL_ERROR "EngineSymbolsHidden: ${var} is not set")
    endif()
endforeach()
string(REPLACE "|" ";" libraries "${LIBRARIES}")
string(REPLACE "|" ";" exports "${EXPORTS}")

# The mangled names of the defined symbols that nm lists for file (with its
# options in ARGN) whose nm type letter matches types.
function(definedSymbols out types file)
    execute_process(COMMAND ${NM} ${ARGN} --defined-only ${file}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ ${types} [^\n]+" entries "${listing}")
    set(names)
    foreach(entry ${entries})
        string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${entry}")
        list(APPEND names "${name}")
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# Strong definitions of the archive: text, data, bss and read-only data.
definedSymbols(engineSymbols "[TDBR]" ${ENGINE} -g)
list(LENGTH engineSymbols engineCount)
if(engineCount EQUAL 0)
    message(FATAL_ERROR "EngineSymbolsHidden: ${ENGINE} defines no symbols")
endif()

# The engine's own names, as they stand in mangled names (length and name):
# the first component of each of its symbols, or the whole of an unmangled one.
set(engineNames)
foreach(symbol ${engineSymbols})
    if(symbol MATCHES "^_Z(N[KVR]*|T[VIS]|TH|TW)?([0-9]+)")
        set(length ${CMAKE_MATCH_2})
        string(LENGTH "${CMAKE_MATCH_0}" at)
        string(SUBSTRING "${symbol}" ${at} ${length} name)
        list(APPEND engineNames "${length}${name}")
    elseif(NOT symbol MATCHES "^_Z")
        string(LENGTH "${symbol}" length)
        list(APPEND engineNames "${length}${symbol}")
    endif()
endforeach()
list(REMOVE_DUPLICATES engineNames)

set(failures)
foreach(library expected IN ZIP_LISTS libraries exports)
    definedSymbols(exported "[A-Za-z]" ${library} -D)
    set(sawExpected FALSE)
    foreach(symbol ${exported})
        string(FIND "${symbol}" "${expected}" at)
        if(NOT at EQUAL -1)
            set(sawExpected TRUE)
        endif()
        set(engine FALSE)
        if(symbol IN_LIST engineSymbols)
            set(engine TRUE)
        else()
            foreach(name ${engineNames})
                if(symbol MATCHES "(^|[^0-9])${name}")
                    set(engine TRUE)
                    break()
                endif()
            endforeach()
        endif()
        if(engine)
            list(APPEND failures "${library}: ${symbol}")
        endif()
    endforeach()
    if(NOT sawExpected)
        list(APPEND failures "${library}: exports nothing that contains ${expected}")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Exported symbols of the expression engine:\n  ${text}")
endif()
list(LENGTH engineNames nameCount)
message(STATUS "${engineCount} engine symbols, ${nameCount} engine names: none exported by ${LIBRARIES}")
