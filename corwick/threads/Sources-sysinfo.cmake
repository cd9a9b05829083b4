# System information, probes and the property controller (included by
# corwick/threads/CMakeLists.txt).
list(APPEND CORWICK_THREADS_SOURCES
    XTSystemInfo.cpp
    XTProbe.cpp
    XTPropertyController.cpp
)
list(APPEND CORWICK_THREADS_TESTS
    XTSystemInfoTest.cpp
    XTProbeTest.cpp
    XTPropertyControllerTest.cpp
)
