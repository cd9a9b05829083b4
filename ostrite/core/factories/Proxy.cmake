# The proxy request, factory and eviction policy, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    factories/DGProxyRequest.cpp
    factories/DGProxyFactory.cpp
    factories/DGProxyEvictionPolicy.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/ProxyFactoryTest.cpp
    tests/EngineMoviesAndProxiesTest.cpp)
