# Virtual memory: memfd-backed shared regions and the entries that keep them.
list(APPEND FND_SOURCES src/vm/VirtualMemory.cpp)
list(APPEND FND_TEST_SOURCES tests/vm/VirtualMemoryTest.cpp)
