// Colours: spaces, components and conversions.

#include "appkit/Color.hpp"

#include <gtest/gtest.h>

// Takes one half-transparent calibrated red through conversion by space name and by Space value,
// then checks equality and the reading of components from a white colour. Alpha must come through
// conversion unchanged.
TEST(Color, SpacesAndConversions)
{
    auto red = appkit::Color::colorWithCalibratedRed(1, 0, 0, 0.5);
    EXPECT_EQ(red->colorSpaceName(), "NSCalibratedRGBColorSpace");
    EXPECT_EQ(red->alphaComponent(), 0.5);
    auto grey = red->colorUsingColorSpaceName(appkit::NSCalibratedWhiteColorSpace);
    ASSERT_TRUE(grey);
    // Green and blue are 0, so the white is red's weight alone: 0.3 * 1.
    EXPECT_DOUBLE_EQ(grey->whiteComponent(), 0.3);
    EXPECT_EQ(grey->alphaComponent(), 0.5);
    auto back = grey->colorUsingSpace(appkit::Color::Space::DeviceRGB);
    EXPECT_DOUBLE_EQ(back->blueComponent(), 0.3);
    // Asking for the space a colour is already in gives back the same object, hence the comparison
    // of pointers.
    EXPECT_EQ(red->colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace).get(), red.get());
    // A space it can't convert to gives null, so callers must test the result.
    EXPECT_FALSE(red->colorUsingColorSpaceName("NSPatternColorSpace"));
    EXPECT_TRUE(red->isEqual(*appkit::Color::colorWithCalibratedRed(1, 0, 0, 0.5)));
    EXPECT_FALSE(red->isEqual(*appkit::Color::colorWithDeviceRed(1, 0, 0, 0.5)));
    double r, g, b, a;
    appkit::Color::colorWithDeviceWhite(0.25, 1)->getRed(&r, &g, &b, &a);
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(b, 0.25);
    EXPECT_EQ(red->colorWithAlphaComponent(1)->alphaComponent(), 1);
}
