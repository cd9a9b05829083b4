# The filters' shared conventions: names, registration, kernel slots and the
# filter base, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    base/DGFilter.cpp
    base/DGFilterNames.cpp
    base/DGFilterRegistration.cpp
    base/DGKernelSlot.cpp
    base/DGKernelText.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/EngineFilterCatalogueTest.cpp
    tests/FilterRegistrationTest.cpp
    tests/KernelSlotTest.cpp)
