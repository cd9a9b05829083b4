# Catalog files, their registry and index providers.
list(APPEND CORWICK_CACHE_SOURCES
    XTIndexProvider.cpp
    XTCatalogFile.cpp
    XTCatalogFileData.cpp
    XTCatalogFileJournal.cpp
    XTCatalogFileHandle.cpp
    XTCatalogFileRegistry.cpp
)
list(APPEND CORWICK_CACHE_TESTS
    XTCatalogFileTest.cpp
    XTCatalogFileRecoveryTest.cpp
    XTCatalogFileRegistryTest.cpp
)

# The registry's close pass is driven by a cron job; the job is registered
# only when the cron is part of the build.
if(TARGET corwick_threads)
    get_target_property(_catalogThreadSources corwick_threads SOURCES)
    if(_catalogThreadSources MATCHES "XTCronJob\\.cpp")
        set_source_files_properties(XTCatalogFileRegistry.cpp PROPERTIES
            COMPILE_DEFINITIONS CORWICK_CATALOG_USES_CRON=1)
    endif()
endif()
