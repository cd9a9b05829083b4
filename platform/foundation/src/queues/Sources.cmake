# The queues area: operations and operation queues, the notification centre
# and the undo manager.
list(APPEND FND_SOURCES
    src/queues/NotificationCenter.cpp
    src/queues/Operation.cpp
    src/queues/OperationQueue.cpp
    src/queues/UndoManager.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/queues/NotificationCenterTest.cpp
    tests/queues/OperationQueueTest.cpp
    tests/queues/UndoManagerTest.cpp
)
