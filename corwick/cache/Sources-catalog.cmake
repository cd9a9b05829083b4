# Catalog files, their registry and index providers.
list(APPEND CORWICK_CACHE_SOURCES
    XTIndexProvider.cpp
    XTCatalogFile.cpp
    XTCatalogFileData.cpp
    XTCatalogFileJournal.cpp
    XTCatalogFileHandle.cpp
    XTCatalogFileRegistry.cpp
    XTCachePageIndexProvider.cpp
    XTCacheCatalogFileMemory.cpp
    XTCacheDiskCatalogFileStore.cpp
)
list(APPEND CORWICK_CACHE_TESTS
    XTCatalogFileTest.cpp
    XTCatalogFileRecoveryTest.cpp
    XTCatalogFileRegistryTest.cpp
    XTCacheDiskCatalogFileStoreTest.cpp
    XTCacheDiskCatalogFileStoreLoadTest.cpp
)

