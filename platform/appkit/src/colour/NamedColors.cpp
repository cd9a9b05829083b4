// Colours: the named and system colours and blending (setting a colour in the
// current graphics context is the graphics area's: src/graphics/ColorSetting.cpp).

#include "appkit/Color.hpp"

#include <algorithm>

namespace appkit {

// Supplies the named and system colours and blends one colour into another. Each named call builds
// a new calibrated object from fixed numbers, so two calls give equal colours but not the same
// pointer. Blending reads both sides as RGB and mixes them part by part, and highlight and shadow
// are blends towards opaque white and black.
fnd::Ref<Color> Color::clearColor() { return colorWithCalibratedWhite(0, 0); }
fnd::Ref<Color> Color::blackColor() { return colorWithCalibratedWhite(0, 1); }
fnd::Ref<Color> Color::whiteColor() { return colorWithCalibratedWhite(1, 1); }
fnd::Ref<Color> Color::grayColor() { return colorWithCalibratedWhite(0.5, 1); }
// The 2.0 matters: 2 / 3 would be integer division and give black.
fnd::Ref<Color> Color::lightGrayColor() { return colorWithCalibratedWhite(2.0 / 3, 1); }
fnd::Ref<Color> Color::darkGrayColor() { return colorWithCalibratedWhite(1.0 / 3, 1); }
fnd::Ref<Color> Color::redColor() { return colorWithCalibratedRed(1, 0, 0, 1); }
fnd::Ref<Color> Color::greenColor() { return colorWithCalibratedRed(0, 1, 0, 1); }
fnd::Ref<Color> Color::blueColor() { return colorWithCalibratedRed(0, 0, 1, 1); }
fnd::Ref<Color> Color::cyanColor() { return colorWithCalibratedRed(0, 1, 1, 1); }
fnd::Ref<Color> Color::yellowColor() { return colorWithCalibratedRed(1, 1, 0, 1); }
fnd::Ref<Color> Color::magentaColor() { return colorWithCalibratedRed(1, 0, 1, 1); }
fnd::Ref<Color> Color::orangeColor() { return colorWithCalibratedRed(1, 0.5, 0, 1); }
fnd::Ref<Color> Color::purpleColor() { return colorWithCalibratedRed(0.5, 0, 0.5, 1); }
fnd::Ref<Color> Color::brownColor() { return colorWithCalibratedRed(0.6, 0.4, 0.2, 1); }

// The system colours of the flat look.
fnd::Ref<Color> Color::controlTextColor() { return colorWithCalibratedWhite(0, 1); }
fnd::Ref<Color> Color::controlBackgroundColor() { return colorWithCalibratedWhite(1, 1); }
fnd::Ref<Color> Color::controlColor() { return colorWithCalibratedWhite(0.93, 1); }
// Box fills the gap behind its title with this colour, so a window painted differently would show
// a patch there.
fnd::Ref<Color> Color::windowBackgroundColor() { return colorWithCalibratedWhite(0.93, 1); }
fnd::Ref<Color> Color::textColor() { return colorWithCalibratedWhite(0, 1); }
fnd::Ref<Color> Color::textBackgroundColor() { return colorWithCalibratedWhite(1, 1); }
fnd::Ref<Color> Color::selectedTextColor() { return colorWithCalibratedWhite(0, 1); }
fnd::Ref<Color> Color::selectedTextBackgroundColor() { return colorWithCalibratedRed(0.71, 0.84, 1, 1); }
fnd::Ref<Color> Color::disabledControlTextColor() { return colorWithCalibratedWhite(0.5, 1); }
fnd::Ref<Color> Color::gridColor() { return colorWithCalibratedWhite(0.8, 1); }
fnd::Ref<Color> Color::keyboardFocusIndicatorColor() { return colorWithCalibratedRed(0.23, 0.48, 0.84, 1); }

fnd::Ref<Color> Color::blendedColorWithFraction(double fraction, const Color& color) const
{
    // Fractions outside 0 to 1 are pinned, so a blend cannot overshoot either colour.
    const double f = std::clamp(fraction, 0.0, 1.0);
    double r0, g0, b0, a0, r1, g1, b1, a1;
    getRed(&r0, &g0, &b0, &a0);
    color.getRed(&r1, &g1, &b1, &a1);
    // Red 1, 0, 0 blended with blue by 0.25 gives 0.75, 0, 0.25. Alpha is mixed the same way, and
    // the result is calibrated RGB whatever spaces went in.
    return colorWithCalibratedRed(r0 + (r1 - r0) * f, g0 + (g1 - g0) * f, b0 + (b1 - b0) * f, a0 + (a1 - a0) * f);
}

// White is opaque, so alpha rises with the level: 0.5 at level 0.5 becomes 0.75. The temporary
// white lives until the call returns, which covers the reference passed.
fnd::Ref<Color> Color::highlightWithLevel(double level) const { return blendedColorWithFraction(level, *whiteColor()); }

// Alpha moves towards 1 here too, as black is opaque.
fnd::Ref<Color> Color::shadowWithLevel(double level) const { return blendedColorWithFraction(level, *blackColor()); }

} // namespace appkit
