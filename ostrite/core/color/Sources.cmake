list(APPEND OSTRITE_CORE_SOURCES color/DGColorSpace.cpp color/DGColourWorld.cpp color/DGColorSyncProfile.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES tests/ColorSpaceTest.cpp tests/ColorSyncProfileTest.cpp)
