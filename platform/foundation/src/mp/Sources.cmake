# Multiprocessing services: processor count, task pool, message queues.
list(APPEND FND_SOURCES src/mp/Mp.cpp)
list(APPEND FND_TEST_SOURCES tests/mp/MpTest.cpp)
find_package(Threads REQUIRED)
list(APPEND FND_PUBLIC_LIBS Threads::Threads)
