# Sources of this area, relative to ostrite/filters (none yet):
# list(APPEND OSTRITE_FILTERS_SOURCES colormath/...) and list(APPEND OSTRITE_FILTERS_TEST_SOURCES tests/...).
