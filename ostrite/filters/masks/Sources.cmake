# Gradients, tone masks and the image composite, relative to ostrite/filters.
list(APPEND OSTRITE_FILTERS_SOURCES
    masks/DGMaskFilters.cpp
    masks/DGMaskKernels.cpp)
list(APPEND OSTRITE_FILTERS_TEST_SOURCES
    tests/MaskFiltersTest.cpp)

# The selective gradient's kernel file in the engine's bundle: beside the
# library (with the facade's strings table) and beside the filters' test
# program, which carries the engine's objects itself.
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/GaussianPen.cikernel
    ${CMAKE_CURRENT_BINARY_DIR}/../Ostrite.bundle/Contents/Resources/GaussianPen.cikernel COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/GaussianPen.cikernel
    ${CMAKE_CURRENT_BINARY_DIR}/Ostrite.bundle/Contents/Resources/GaussianPen.cikernel COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/ostrite/core/facade/resources/Ostrite.bundle/Contents/Info.plist
    ${CMAKE_CURRENT_BINARY_DIR}/Ostrite.bundle/Contents/Info.plist COPYONLY)
