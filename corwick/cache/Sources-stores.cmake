# Caches, brokers and factories, stores and warehouses.
list(APPEND CORWICK_CACHE_SOURCES
    XTCache.cpp
    XTCacheBroker.cpp
    XTCacheFactory.cpp
    XTCacheCOWFactory.cpp
    XTCacheGroupingPolicy.cpp
    XTCacheStore.cpp
    XTCacheStoreRoad.cpp
    XTCacheWarehouse.cpp
    XTCache32BitWarehouse.cpp
    XTCache64BitWarehouse.cpp
)
list(APPEND CORWICK_CACHE_TESTS
    CacheStoresTestSupport.cpp
    XTCacheStoreTest.cpp
    XTCacheFactoryTest.cpp
    XTCacheWarehouseTest.cpp
    XTCacheLoadTest.cpp
    XTCacheLockingTest.cpp
)
