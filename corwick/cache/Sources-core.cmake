# Cache keys and requests, pages and page references, cache memory and
# eviction policies.
list(APPEND CORWICK_CACHE_SOURCES
    XTCacheKey.cpp
    XTKey.cpp
    XTCacheRequest.cpp
    XTCacheCOWRequest.cpp
    XTCacheControlRequest.cpp
    XTCachePage.cpp
    XTCachePageRef.cpp
    XTCachePageHost.cpp
    XTCacheBackingPool.cpp
    XTCacheMemory.cpp
    XTCacheFileMemory.cpp
    XTCache64BitMemory.cpp
    XTCacheEvictionPolicy.cpp
    XTCacheLRUEvictionPolicy.cpp
    XTCachePersistentPolicy.cpp
)
list(APPEND CORWICK_CACHE_TESTS
    XTCacheRequestTest.cpp
    XTCachePageTest.cpp
    XTCacheMemoryTest.cpp
    XTCacheBackingPoolTest.cpp
    XTCacheLRUEvictionPolicyTest.cpp
)
