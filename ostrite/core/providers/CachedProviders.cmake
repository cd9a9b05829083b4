# The cached providers (whole-image and tiled, with their mutable forms) and
# the tiled image data streamer, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    providers/DGCachedImageProvider.cpp
    providers/DGCachedTileImageDataInputStreamer.cpp
    providers/DGCachedTileImageProvider.cpp
    providers/DGMutableCachedImageProvider.cpp
    providers/DGMutableCachedTileImageProvider.cpp
    providers/detail/CachedProviderSupport.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/CachedProviderTest.cpp
    tests/CachedProviderWriteTest.cpp
    tests/TiledStreamerTest.cpp)
