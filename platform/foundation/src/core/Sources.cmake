# Core objects and values: Object, classes, Value, strings, numbers, data,
# collections, errors, exceptions, formats, descriptions, log, UUID, paths.
list(APPEND FND_SOURCES
    src/core/Array.cpp
    src/core/AtomicFile.cpp
    src/core/ClassRegistry.cpp
    src/core/Data.cpp
    src/core/Describe.cpp
    src/core/Dictionary.cpp
    src/core/Enumerator.cpp
    src/core/Error.cpp
    src/core/Exception.cpp
    src/core/Format.cpp
    src/core/IndexSet.cpp
    src/core/Invocation.cpp
    src/core/Log.cpp
    src/core/Number.cpp
    src/core/Path.cpp
    src/core/Set.cpp
    src/core/SortDescriptor.cpp
    src/core/String.cpp
    src/core/StringCompare.cpp
    src/core/Utf.cpp
    src/core/UUID.cpp
    src/core/Value.cpp
)

find_package(PkgConfig REQUIRED)
pkg_check_modules(FND_CORE_DEPS REQUIRED IMPORTED_TARGET icu-uc icu-i18n uuid)
list(APPEND FND_PRIVATE_LIBS PkgConfig::FND_CORE_DEPS)

list(APPEND FND_TEST_SOURCES
    tests/core/ClassRegistryTest.cpp
    tests/core/CollectionsTest.cpp
    tests/core/DescribeTest.cpp
    tests/core/ErrorTest.cpp
    tests/core/FormatTest.cpp
    tests/core/InvocationTest.cpp
    tests/core/PathAndDataTest.cpp
    tests/core/StringTest.cpp
    tests/core/ValueTest.cpp
)
