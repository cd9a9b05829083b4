# Cron and the thread pool, appended to the threads folder's lists.
list(APPEND CORWICK_THREADS_SOURCES
    XTCronJob.cpp
    XTCron.cpp
    XTThreadPool.cpp
)
list(APPEND CORWICK_THREADS_TESTS
    XTCronTest.cpp
    XTThreadPoolTest.cpp
)
