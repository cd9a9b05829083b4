# cmake -DDEPFILE=<pch>.d -DOPTIONS=<text> -DOUT=<pch>.sum -DSOURCE_DIR=<dir>
#       -DBINARY_DIR=<dir> -P LumPchSum.cmake
# Writes the checksum that ccache hashes in place of a precompiled header
# (pch_external_checksum): the header's bytes name the build folder, so two
# build folders of one commit would never share what is compiled with it.
# The checksum covers what decides the header's contents and nothing else:
# the compiler options (build folder taken out) and the bytes of every file
# the header read, as listed by the compiler's dependency file.
file(READ ${DEPFILE} deps)
string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
string(REGEX REPLACE "\\\\\n" " " deps "${deps}")
string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
string(REPLACE "${BINARY_DIR}" "" options "${OPTIONS}")
string(REPLACE "${SOURCE_DIR}" "" options "${options}")
set(text "${options}\n")
foreach(dep ${deps})
    if(dep STREQUAL "")
        continue()
    endif()
    file(SHA256 ${dep} sum)
    string(APPEND text "${sum}\n")
endforeach()
string(SHA256 sum "${text}")
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL sum)
    file(WRITE ${OUT} "${sum}")
endif()
