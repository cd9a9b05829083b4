# The description pipeline (paths relative to ostrite/pipeline).
list(APPEND OSTRITE_PIPELINE_SOURCES
    pipeline/DGDescriptionPipeline.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/DescriptionPipelineTest.cpp
)
