# The engine facade and start-up, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    facade/DGNumber.cpp
    facade/Ostrite.cpp
    facade/OstriteCaches.cpp
    facade/OstriteFiles.cpp
    facade/OstriteRequests.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/FacadeStartupTest.cpp
    tests/FacadeCachesTest.cpp
    tests/FacadeFilesTest.cpp
    tests/FacadeRequestsTest.cpp
    tests/EngineEndToEndTest.cpp)

# The engine's bundle ("Ostrite.bundle": its strings tables) beside the
# library and beside the core's test program, where the facade looks for it.
foreach(ostrite_bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/.. ${CMAKE_CURRENT_BINARY_DIR})
    foreach(ostrite_bundle_file Contents/Info.plist Contents/Resources/en.lproj/Localizable.strings
            Contents/Resources/en.lproj/DGUnavailableOperation.strings)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/Ostrite.bundle/${ostrite_bundle_file}
            ${ostrite_bundle_dir}/Ostrite.bundle/${ostrite_bundle_file} COPYONLY)
    endforeach()
endforeach()
