#pragma once
// NSColor(Conversion), the drawing-free part: components, alpha, darkening,
// grey level, random colours and the short text form
// "{%3.1f, %3.1f, %3.1f, %3.1f}" (red, green and blue × 255, alpha × 100, of
// the calibrated RGB form), read back by colorFromString.
// Threads: pure functions, except the random colours, which draw from the
// process-wide random sequence.

#include "appkit/Color.hpp"

#include "fnd/String.hpp"

#include <string_view>

namespace NSColorConversion {

/// Red, green, blue and alpha of the calibrated RGB form, in this order.
void rgbaComponents(const appkit::Color& color, double components[4]);
/// A calibrated RGB colour with the colour's red, green and blue and the alpha.
fnd::Ref<appkit::Color> colorWithAlpha(const appkit::Color& color, double alpha);
/// Each of red, green and blue less the amount, or plus it where it would
/// fall below 0; alpha kept; calibrated RGB.
fnd::Ref<appkit::Color> darkenColor(const appkit::Color& color, double amount);
/// 0.3 red + 0.59 green + 0.11 blue.
double grayscale(const appkit::Color& color);
/// The text form.
fnd::String string(const appkit::Color& color);
/// Null for empty text; otherwise up to four numbers, skipping "{, }",
/// each unreadable one 0; calibrated RGB.
fnd::Ref<appkit::Color> colorFromString(std::string_view text);
/// Device RGB with three successive random fractions as red, green, blue.
fnd::Ref<appkit::Color> randomColorWithAlpha(double alpha);
fnd::Ref<appkit::Color> randomColor();

} // namespace NSColorConversion
