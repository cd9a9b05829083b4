# The engine library exports its zero constants as symbols, in every build
# type. Run with -DNM=<nm> -DLIBRARY=<libOstrite.so>.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
foreach(name DGZeroPoint DGZeroSize DGZeroRect)
    if(NOT symbols MATCHES "[0-9a-f]+ [A-Za-z] ${name}\n")
        message(FATAL_ERROR "${LIBRARY} does not export ${name}")
    endif()
endforeach()
