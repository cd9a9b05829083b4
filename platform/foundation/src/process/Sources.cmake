# The process area: POSIX shared memory and child processes.
list(APPEND FND_SOURCES
    src/process/SharedMemory.cpp
    src/process/Task.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/process/SharedMemoryTest.cpp
    tests/process/TaskTest.cpp
)
