# Sources of this area, relative to ostrite/pipeline (none yet):
# list(APPEND OSTRITE_PIPELINE_SOURCES contexts/...) and list(APPEND OSTRITE_PIPELINE_TEST_SOURCES tests/...).
