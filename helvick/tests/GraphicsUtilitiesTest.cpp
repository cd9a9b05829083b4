// Sizes under rotation, file types and the colour conversions.

#include "helvick/geometry/RandomSequence.hpp"
#include "helvick/graphics/GraphicsUtilities.hpp"
#include "helvick/graphics/NSColorConversion.hpp"

#include <gtest/gtest.h>

// Checks the graphics helpers against fixed expected values. The first test covers static helpers
// that depend on their arguments alone. The second follows colours through text and back, then
// through darkening, grey conversion and component extraction, and ends with random colours. Those
// draw on a shared random sequence, so the sequence has to be seeded again before each draw that
// is to be compared.
TEST(GraphicsUtilities, RotationAndFileTypes)
{
    EXPECT_EQ(GraphicsUtilities::adjustSizeForRotation({ 4, 3 }, -90), fnd::makeSize(3, 4));
    EXPECT_EQ(GraphicsUtilities::adjustSizeForRotation({ 4, 3 }, 180), fnd::makeSize(4, 3));
    EXPECT_EQ(GraphicsUtilities::adjustSizeForRotation({ 4, 3 }, 270), fnd::makeSize(3, 4));
    EXPECT_EQ(GraphicsUtilities::fileTypeFromPath("/a/photo.JPG"), 0);
    EXPECT_EQ(GraphicsUtilities::fileTypeFromPath("/a/photo.jpeg"), 3);
    EXPECT_EQ(GraphicsUtilities::fileTypeFromPath("/a/photo.png"), 4);
    EXPECT_EQ(GraphicsUtilities::fileTypeFromPath("/a/photo"), 0);
}

TEST(NSColorConversion, TextFormsAndComponents)
{
    auto red = appkit::Color::colorWithCalibratedRed(1, 0, 0, 1);
    // Colour components are written on a scale of 255 and alpha on a scale of 100, so an opaque
    // red of 1 reads 255.0 and 100.0.
    EXPECT_EQ(NSColorConversion::string(*red), "{255.0, 0.0, 0.0, 100.0}");
    auto back = NSColorConversion::colorFromString("{255.0, 0.0, 0.0, 100.0}");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*red));
    EXPECT_FALSE(NSColorConversion::colorFromString(""));
    auto partial = NSColorConversion::colorFromString("{51, junk");
    ASSERT_TRUE(partial);
    // Reading gives 51 / 255 = 0.2, and the components after the unreadable part fall to 0 instead
    // of failing the whole string.
    EXPECT_DOUBLE_EQ(partial->redComponent(), 0.2);
    EXPECT_EQ(partial->alphaComponent(), 0); // unreadable alpha: transparent

    auto darker = NSColorConversion::darkenColor(*appkit::Color::colorWithDeviceRed(0.1, 0.5, 0.9, 0.4), 0.2);
    // Green and blue drop by 0.2. Red at 0.1 would fall below zero and is expected 0.2 higher
    // instead, at 0.3.
    EXPECT_NEAR(darker->redComponent(), 0.3, 1e-12);
    EXPECT_NEAR(darker->greenComponent(), 0.3, 1e-12);
    EXPECT_NEAR(darker->blueComponent(), 0.7, 1e-12);
    EXPECT_EQ(darker->alphaComponent(), 0.4);
    EXPECT_EQ(darker->space(), appkit::Color::Space::CalibratedRGB);
    EXPECT_DOUBLE_EQ(NSColorConversion::grayscale(*appkit::Color::colorWithCalibratedWhite(1, 1)), 1.0);
    double c[4];
    NSColorConversion::rgbaComponents(*appkit::Color::colorWithDeviceWhite(0.5, 0.25), c);
    EXPECT_EQ(c[2], 0.5);
    EXPECT_EQ(c[3], 0.25);
    EXPECT_EQ(NSColorConversion::colorWithAlpha(*red, 0.5)->alphaComponent(), 0.5);

    helvick::seedRandomSequence(3);
    auto first = NSColorConversion::randomColor();
    helvick::seedRandomSequence(3);
    // The same seed replays the same draws, so equality here shows that randomColor is opaque and
    // takes its numbers in the same order.
    EXPECT_TRUE(first->isEqual(*NSColorConversion::randomColorWithAlpha(1.0)));
    EXPECT_EQ(first->space(), appkit::Color::Space::DeviceRGB);
}
