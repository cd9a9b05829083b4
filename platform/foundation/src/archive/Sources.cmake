# Keyed and sequential archives and the UIDs of binary property lists
# (included by platform/foundation/CMakeLists.txt).
list(APPEND FND_SOURCES
    src/archive/UID.cpp
    src/archive/ArchiveSupport.cpp
    src/archive/Coder.cpp
    src/archive/KeyedArchiver.cpp
    src/archive/KeyedUnarchiver.cpp
    src/archive/SequentialArchiver.cpp
    src/archive/SequentialUnarchiver.cpp
    src/archive/ScalarCoders.cpp
    src/archive/CollectionCoders.cpp
    src/archive/BoxedValueCoders.cpp
    src/archive/AttributedStringCoders.cpp
)

list(APPEND FND_TEST_SOURCES
    tests/archive/ArchiveTestSupport.cpp
    tests/archive/KeyedArchiveTest.cpp
    tests/archive/KeyedArchiveHostileTest.cpp
    tests/archive/KeyedArchivePeerTest.cpp
    tests/archive/ArchiveValuesTest.cpp
    tests/archive/SequentialArchiveTest.cpp
)
# Hand-made archives (and the scripts that wrote them) live in tests/archive/data.
set_source_files_properties(tests/archive/KeyedArchivePeerTest.cpp PROPERTIES
    COMPILE_DEFINITIONS "FND_ARCHIVE_TEST_DATA=\"${CMAKE_CURRENT_SOURCE_DIR}/tests/archive/data\"")
