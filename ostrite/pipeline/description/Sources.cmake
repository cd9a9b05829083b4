# The adjustment description, its editable form and its geometry (paths
# relative to ostrite/pipeline; the folder builds with -ffp-contract=off).
list(APPEND OSTRITE_PIPELINE_SOURCES
    description/DGDescription.cpp
    description/DGMutableDescription.cpp
    description/DGDescriptionGeometry.cpp
    description/DGDescriptionProxyHooks.cpp
)
list(APPEND OSTRITE_PIPELINE_TEST_SOURCES
    tests/DescriptionTest.cpp
    tests/DescriptionEditTest.cpp
    tests/GeometryDescriptionTest.cpp
    tests/ProxyGeometryTest.cpp
)
