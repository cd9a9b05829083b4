# The files area: the file manager, its attributes and enumerator, standard
# folders, the trash, volumes and unique temporary files.
list(APPEND FND_SOURCES
    src/files/DirectoryEnumerator.cpp
    src/files/FileAttributes.cpp
    src/files/FileManager.cpp
    src/files/FileTransfers.cpp
    src/files/FilesSupport.cpp
    src/files/StandardFolders.cpp
    src/files/Trash.cpp
    src/files/UniqueFile.cpp
    src/files/Volumes.cpp
)

list(APPEND FND_TEST_SOURCES
    tests/files/DirectoryEnumeratorTest.cpp
    tests/files/FileAttributesTest.cpp
    tests/files/FileManagerTest.cpp
    tests/files/TemporaryFilesTest.cpp
    tests/files/TrashTest.cpp
)
