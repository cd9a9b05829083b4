# Brush cursors and the high-frequency mouse queue, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    brush/DGCursor.cpp
    brush/DGBrushCursor.cpp
    brush/DGHighFrequencyMouseQueue.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/BrushCursorTest.cpp
    tests/BrushMouseQueueTest.cpp)
