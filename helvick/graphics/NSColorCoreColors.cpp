// Kit colours as Core Image and Core Graphics colours.

#include "helvick/graphics/NSColorCoreColors.hpp"

#include "helvick/graphics/NSColorConversion.hpp"

namespace NSColorConversion {

// Hands a kit colour to Core Image through its calibrated RGB components, and to Core Graphics
// through its device RGB ones.
fnd::Ref<ci::Color> ciColor(const appkit::Color& color)
{
    double c[4];
    rgbaComponents(color, c);
    return ci::Color::colorWithRed(c[0], c[1], c[2], c[3]);
}

fnd::Ref<cg::Color> newCGColor(const appkit::Color& color, fnd::Ref<cg::ColorSpace> space)
{
    fnd::Ref<appkit::Color> device = color.colorUsingSpace(appkit::Color::Space::DeviceRGB);
    if (!device)
        return nullptr;
    // These numbers are passed on without conversion to the target space, which gives them its own
    // meaning. Alpha comes last, after the colour components.
    const double components[4] = { device->redComponent(), device->greenComponent(), device->blueComponent(),
        device->alphaComponent() };
    return cg::Color::create(std::move(space), components);
}

} // namespace NSColorConversion
