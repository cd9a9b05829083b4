# The threads area: dates and the clock, locks and their checks, threads, run loops, timers,
# autorelease pools.
list(APPEND FND_SOURCES
    src/threads/AutoreleasePool.cpp
    src/threads/Clock.cpp
    src/threads/Date.cpp
    src/threads/Lock.cpp
    src/threads/RunLoop.cpp
    src/threads/RunLoopItems.cpp
    src/threads/RunLoopMode.cpp
    src/threads/Thread.cpp
    src/threads/ThreadInfo.cpp
    src/threads/ThreadChecks.cpp
    src/threads/ThreadsLog.cpp
    src/threads/Timer.cpp
)
find_package(Threads REQUIRED)
list(APPEND FND_PUBLIC_LIBS Threads::Threads)
list(APPEND FND_TEST_SOURCES
    tests/threads/DateTest.cpp
    tests/threads/LockTest.cpp
    tests/threads/RunLoopTest.cpp
    tests/threads/ThreadChecksOffTest.cpp
    tests/threads/ThreadChecksSettingTest.cpp
    tests/threads/ThreadChecksTest.cpp
    tests/threads/ThreadTest.cpp
)
# Each alone: one sets the unchecked form on purpose; the other is compiled as
# a host's debug build is (NDEBUG not defined) whatever the build's type, so
# it cannot take the tests' precompiled header, which has NDEBUG defined.
set_source_files_properties(tests/threads/ThreadChecksOffTest.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(tests/threads/ThreadChecksSettingTest.cpp PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS -UNDEBUG)
