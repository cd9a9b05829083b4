# cmake -DCOMPILER=<c++> -DFLAGS=<flags> -DHEADER=<header> -DOUT=<pch>.sum
#       -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -P LumPchSum.cmake
# Writes the checksum that ccache hashes in place of a precompiled header
# (pch_external_checksum): the header's bytes name the build folder, so two
# build folders of one commit would never share what is compiled with it.
# The checksum covers what decides the header's contents and nothing else:
# the compiler and its options (build folder taken out) and the bytes of
# every file the header reads, as the compiler lists them.
separate_arguments(args UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${COMPILER} ${args} -x c++-header -M ${HEADER}
    OUTPUT_VARIABLE deps RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
    message(FATAL_ERROR "cannot list the files of ${HEADER}: ${errors}")
endif()
string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
string(REGEX REPLACE "\\\\\n" " " deps "${deps}")
string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
execute_process(COMMAND ${COMPILER} --version OUTPUT_VARIABLE version)
string(REPLACE "${BINARY_DIR}" "" options "${version} ${FLAGS}")
string(REPLACE "${SOURCE_DIR}" "" options "${options}")
set(text "${options}\n")
foreach(dep ${deps})
    if(NOT dep STREQUAL "")
        file(SHA256 ${dep} sum)
        string(APPEND text "${sum}\n")
    endif()
endforeach()
string(SHA256 sum "${text}")
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL sum)
    file(WRITE ${OUT} "${sum}")
endif()
