// NSColor(Conversion): components, text forms and random colours.

#include "helvick/graphics/NSColorConversion.hpp"

#include "helvick/geometry/RandomSequence.hpp"

#include "fnd/CharacterSet.hpp"
#include "fnd/Format.hpp"
#include "fnd/Scanner.hpp"

namespace NSColorConversion {

// Takes colours apart into calibrated RGB numbers and builds new colours or text from them. The
// functions that read a colour go through rgbaComponents, so they work on the same form whatever
// space the colour came in. The text form and its parser use matching scales, while the random
// colours skip this path and are made in device RGB.
void rgbaComponents(const appkit::Color& color, double components[4])
{
    fnd::Ref<appkit::Color> rgb = color.colorUsingSpace(appkit::Color::Space::CalibratedRGB);
    rgb->getRed(&components[0], &components[1], &components[2], &components[3]);
}

fnd::Ref<appkit::Color> colorWithAlpha(const appkit::Color& color, double alpha)
{
    double c[4];
    rgbaComponents(color, c);
    return appkit::Color::colorWithCalibratedRed(c[0], c[1], c[2], alpha);
}

fnd::Ref<appkit::Color> darkenColor(const appkit::Color& color, double amount)
{
    double c[4];
    rgbaComponents(color, c);
    // The choice is made for each channel separately, so a dark channel can get lighter while the
    // others get darker: (0.8, 0.5, 0.1) with amount 0.2 gives (0.6, 0.3, 0.3).
    for (int i = 0; i < 3; ++i)
        c[i] = c[i] - amount < 0 ? c[i] + amount : c[i] - amount;
    return appkit::Color::colorWithCalibratedRed(c[0], c[1], c[2], c[3]);
}

double grayscale(const appkit::Color& color)
{
    double c[4];
    rgbaComponents(color, c);
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}

fnd::String string(const appkit::Color& color)
{
    double c[4];
    rgbaComponents(color, c);
    return fnd::format("{%3.1f, %3.1f, %3.1f, %3.1f}", c[0] * 255, c[1] * 255, c[2] * 255, c[3] * 100);
}

fnd::Ref<appkit::Color> colorFromString(std::string_view text)
{
    if (text.empty())
        return nullptr;
    auto scanner = fnd::Scanner::create(fnd::String(text));
    scanner->setCharactersToBeSkipped(fnd::CharacterSet::characterSetWithCharactersInString("{, }"));
    double c[4] = {};
    // A missing number counts as 0, alpha included, so "{255, 0, 0}" gives a fully transparent
    // red, while "{255, 127.5, 0, 100}" gives (1, 0.5, 0, 1).
    for (double& value : c)
        if (!scanner->scanDouble(&value))
            value = 0;
    return appkit::Color::colorWithCalibratedRed(c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 100);
}

fnd::Ref<appkit::Color> randomColorWithAlpha(double alpha)
{
    // Separate statements fix the order of the draws; as call arguments they could be evaluated in
    // any order, and the same sequence could give different colours.
    double red = helvick::nextRandomFraction();
    double green = helvick::nextRandomFraction();
    double blue = helvick::nextRandomFraction();
    return appkit::Color::colorWithDeviceRed(red, green, blue, alpha);
}

fnd::Ref<appkit::Color> randomColor()
{
    return randomColorWithAlpha(1.0);
}

} // namespace NSColorConversion
