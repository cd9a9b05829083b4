# The graphics-memory warehouse and the texture memory, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGVRAMWarehouse.cpp
    factories/DGVideoMemory.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/VRAMWarehouseTest.cpp)
