# Property lists, user defaults and bundles (included by platform/foundation/CMakeLists.txt).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FND_EXPAT REQUIRED IMPORTED_TARGET expat)

list(APPEND FND_SOURCES
    src/plist/PlistText.cpp
    src/plist/PropertyList.cpp
    src/plist/BinaryPlistReader.cpp
    src/plist/BinaryPlistWriter.cpp
    src/plist/XmlPlistReader.cpp
    src/plist/XmlPlistWriter.cpp
    src/plist/OpenStepPlistReader.cpp
    src/plist/UserDefaults.cpp
    src/plist/Bundle.cpp
)
list(APPEND FND_PRIVATE_LIBS PkgConfig::FND_EXPAT ${CMAKE_DL_LIBS})

list(APPEND FND_TEST_SOURCES
    tests/plist/PropertyListTest.cpp
    tests/plist/PropertyListMalformedTest.cpp
    tests/plist/PropertyListPeerTest.cpp
    tests/plist/UserDefaultsTest.cpp
    tests/plist/BundleTest.cpp
)

# The test bundle's module: the test copies it into a bundle tree it builds.
add_library(fnd_test_bundle_module MODULE tests/plist/fixtures/FixturePlugin.cpp)
target_include_directories(fnd_test_bundle_module PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(fnd_test_bundle_module PRIVATE fnd)
list(APPEND FND_TEST_DEPENDS fnd_test_bundle_module)
set_source_files_properties(tests/plist/BundleTest.cpp PROPERTIES
    COMPILE_DEFINITIONS "FND_TEST_BUNDLE_MODULE=\"$<TARGET_FILE:fnd_test_bundle_module>\"")
