#include <gtest/gtest.h>
TEST(GalleryPluginPlaceholder, Builds) {}
