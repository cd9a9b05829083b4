# The image handle: DGImage with its Core Image and Core Graphics forms,
# scaling, encoding, EXIF thumbnails and debugging dumps, DGMutableImage,
# DGLabeledImage, the image support of cache pages, and the image-backed
# provider (a provider that reads the engine image an image-backed page holds).
list(APPEND OSTRITE_CORE_SOURCES
    image/DGImage.cpp
    image/DGImageScaling.cpp
    image/DGImageEncoding.cpp
    image/DGImageThumbnails.cpp
    image/DGImageDumps.cpp
    image/DGImageMemoryForms.cpp
    image/DGMutableImage.cpp
    image/DGImagePageSupport.cpp
    image/DGImageBackedImageProvider.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/ImageHandleTest.cpp
    tests/ImageHandleStreamingTest.cpp
    tests/ImageHandleEncodingTest.cpp
    tests/ImageHandleDumpsTest.cpp
    tests/PageProviderTest.cpp)
