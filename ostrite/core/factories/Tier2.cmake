# The tier-1 cache's factory over the host's tier-2 caches, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGTier2Factory.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/Tier2FactoryTest.cpp)
