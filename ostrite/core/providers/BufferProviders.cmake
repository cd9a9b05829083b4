# The image buffers, their Core Image and Core Graphics bridges, and the
# buffer, medium and cache-page providers (the image-backed provider, which
# reads an engine image, is listed with the image, image/Sources.cmake).
list(APPEND OSTRITE_CORE_SOURCES
    providers/DGImageBufferBlock.cpp
    providers/DGImageBufferImp.cpp
    providers/DGImageBuffer.cpp
    providers/DGImageBufferBridges.cpp
    providers/DGImageBufferProvider.cpp
    providers/DGMediumProvider.cpp
    providers/DGImageCachePageProvider.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/ImageBufferTest.cpp
    tests/ImageBufferBridgesTest.cpp
    tests/ImageBufferProviderTest.cpp
    tests/MediumProviderTest.cpp)
