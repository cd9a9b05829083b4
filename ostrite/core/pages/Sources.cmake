# Image cache pages: page geometry, the pixel protocols, the page classes and
# the byte streamer over a page.
list(APPEND OSTRITE_CORE_SOURCES
    pages/DGImagePageGeometry.cpp
    pages/DGImageDataProvider.cpp
    pages/DGImageCachePage.cpp
    pages/DGImageCachePageWriting.cpp
    pages/DGImageCachePageRotation.cpp
    pages/DGEmptyImageCachePage.cpp
    pages/DGImageBackedCachePage.cpp
    pages/detail/DGCachePageLayout.cpp
    pages/DGImageCachePageDataInputStreamer.cpp
    pages/DGImageRequestConsumers.cpp
    pages/detail/DGRasterRotation.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/ImageCachePageGeometryTest.cpp
    tests/ImageCachePageTest.cpp
    tests/PageStreamerTest.cpp
    tests/ImageCachePageCacheTest.cpp)
