# Image providers: the provider base and the bitmap, Core Graphics, Core
# Image and OpenGL texture source providers.
list(APPEND OSTRITE_CORE_SOURCES
    providers/DGImageProvider.cpp
    providers/DGBitmapProvider.cpp
    providers/DGCGImageProvider.cpp
    providers/DGCIImageProvider.cpp
    providers/DGOpenGLTextureProvider.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/ImageProviderTest.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/CachedProviders.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BufferProviders.cmake)
