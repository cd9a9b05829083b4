// Texture size limits and the graphics flags.

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"

#include <cmath>
#include <limits>

// Holds the graphics flags and derives clipped texture sizes from them, the height going through
// the width function so that both follow the same limit and rounding.
std::atomic<bool> gIsUsingIntelGPU { false };
std::atomic<bool> gShouldUseSharedVRAM { false };
std::atomic<bool> gCanUseFragmentShaders { false };

namespace {

// ceil(v) as an int, clamped to the int range (0 for NaN).
int trCeilToInt(double v)
{
    if (!(v > 0))
        return 0;
    double c = std::ceil(v);
    return c >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(c);
}

} // namespace

int ClippedWidthForSize(double width, double height)
{
    const int limit = gIsUsingIntelGPU.load(std::memory_order_relaxed) ? 1536 : 2000;
    if (width > limit && width >= height)
        return limit;
    // With limit 2000, 1000 x 4000 gives 1000 * 2000 / 4000 = 500, rounded down to 496; the height
    // then becomes 4000 * 496 / 1000 = 1984.
    int w = height > limit ? trCeilToInt(width * limit / height) : trCeilToInt(width);
    return w - w % 8;
}

int ClippedHeightForSize(double width, double height)
{
    if (!(width > 0))
        return 0;
    return trCeilToInt(height * ClippedWidthForSize(width, height) / width);
}
