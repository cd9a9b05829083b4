// The renderer's texture sizes for layer sizes, with and without the smaller
// limit.

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"

#include <gtest/gtest.h>

TEST(TRGraphicsLimits, ClippedSizes)
{
    struct Case {
        bool smallLimit;
        double w, h;
        int width, height;
    };
    const Case cases[] = {
        { false, 3000, 1000, 2000, 667 }, // wide: the limit
        { false, 1000, 3000, 664, 1992 }, // tall: ceil(1000 × 2000 / 3000) = 667, down to 664
        { false, 1001.5, 500, 1000, 500 }, // ceil(1001.5) = 1002, down to 1000
        { false, 640, 480, 640, 480 },
        { true, 3000, 1000, 1536, 512 },
        { true, 1600, 1600, 1536, 1536 },
        { false, 0, 100, 0, 0 },
        { false, -5, 100, 0, 0 },
    };
    for (const auto& c : cases) {
        gIsUsingIntelGPU = c.smallLimit;
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.smallLimit ? " small limit" : ""));
        EXPECT_EQ(ClippedWidthForSize(c.w, c.h), c.width);
        EXPECT_EQ(ClippedHeightForSize(c.w, c.h), c.height);
    }
    gIsUsingIntelGPU = false;
    EXPECT_FALSE(gCanUseFragmentShaders.load());
}
