// Colours: components in a colour space, alpha last.

#include "cg/Color.hpp"

#include "fnd/ClassInfo.hpp"

// Creates colours only in gray, RGB or CMYK spaces, keeping the space and a copy of the components
// together.
FND_DEFINE_CLASS_NAMED(cg::Color, "CGColor", nullptr)

namespace cg {

fnd::Ref<Color> Color::create(fnd::Ref<ColorSpace> space, std::span<const double> components)
{
    if (!space)
        return nullptr;
    switch (space->model()) {
    case kCGColorSpaceModelMonochrome:
    case kCGColorSpaceModelRGB:
    case kCGColorSpaceModelCMYK:
        break;
    default:
        return nullptr;
    }
    // The extra value is alpha: an RGB colour needs exactly 3 + 1 = 4 numbers, and any other count
    // gives null.
    if (components.size() != space->numberOfComponents() + 1)
        return nullptr;
    auto color = fnd::Ref<Color>::adopt(new Color());
    color->space_ = std::move(space);
    color->components_.assign(components.begin(), components.end());
    return color;
}

} // namespace cg
