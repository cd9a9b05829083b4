# Key-value observing: registrations, announcements, dependent keys, key
# paths and delivery.
list(APPEND FND_SOURCES
    src/observation/KvoAnnounce.cpp
    src/observation/KvoRegistry.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/observation/KvoChangeTest.cpp
    tests/observation/KvoDependencyTest.cpp
    tests/observation/KvoLifetimeTest.cpp
    tests/observation/KvoTestModels.cpp
    tests/observation/KvoThreadTest.cpp
)
