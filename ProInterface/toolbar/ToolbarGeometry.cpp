// Toolbar button image sizes and the separator's dashes.

#include "ProInterface/toolbar/ToolbarGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {

// Works out toolbar drawing geometry from plain numbers, with no drawing and no shared state. One
// function picks a square image side for a button, the other lays out a separator's dashes, which
// the caller then strokes.
std::optional<fnd::Size> toolbarButtonImageSize(fnd::Size frame, bool aquaCongruent, bool panelsDisabled)
{
    if (aquaCongruent)
        return std::nullopt;
    auto square = [](double side) { return fnd::Size { side, side }; };
    auto is = [&](double side) { return frame.width == side && frame.height == side; };
    if (panelsDisabled)
        return square(kToolbarLargeImageSide);
    if (is(kToolbarRegularImageSide) || is(kToolbarSmallImageSide))
        return frame;
    // Width alone decides: 18 gives 16, while 19 is a tie and gives 22.
    const bool nearerSmall
        = std::fabs(frame.width - kToolbarSmallImageSide) < std::fabs(frame.width - kToolbarRegularImageSide);
    return square(nearerSmall ? kToolbarSmallImageSide : kToolbarRegularImageSide);
}

SeparatorLine separatorLine(fnd::Rect bounds, bool inPalette)
{
    double y = bounds.origin.y, h = bounds.size.height;
    if (inPalette) {
        // A height of 40 moves y down by 4; below 32 the offset is held at 0.
        y += std::max(std::floor(0.5 + (h - kPaletteSeparatorHeight) / 2), 0.0);
        h = std::min(h, kPaletteSeparatorHeight);
    }
    SeparatorLine line;
    line.drawnBounds = fnd::makeRect(bounds.origin.x, y, bounds.size.width, h);
    line.x = std::trunc(bounds.origin.x + bounds.size.width / 2);
    line.startY = y + 2;
    line.endY = y + h - 2;
    const double length = line.endY - line.startY;
    // Dashes repeat every 3 points and the last needs only 1. A length of 30 holds 10 dashes
    // covering 28, and the shift of 1 centres them.
    line.dashCount = length > 0 ? static_cast<int>(std::trunc(1 + (length - 1) / 3)) : 0;
    line.shift = line.dashCount > 0 ? std::floor(0.49 + (length - ((line.dashCount - 1) * 3 + 1)) / 2) : 0;
    line.alpha = inPalette ? 0.4 : 0.75;
    return line;
}

} // namespace tenebrel
