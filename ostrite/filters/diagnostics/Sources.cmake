# Diagnostic and proofing filters, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    diagnostics/DGHotColdPixelFilter.cpp
    diagnostics/DGProofingFilter.cpp
    diagnostics/DGRangeTestFilters.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/DiagnosticFiltersTest.cpp)
