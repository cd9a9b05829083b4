// Color: four spaces and the conversions between them.

#include "appkit/Color.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <functional>

// Stores a colour as a space tag, three components, an alpha and, for patterns, tile fields, and
// converts between the spaces. The RGB and white factories, the conversions and the alpha variant
// all build through one constructor. Conversion by name maps the string to a space and hands over
// to colorUsingSpace. Calibrated and device variants differ by tag alone, since no curve or
// profile is applied between them. Instances are shared rather than duplicated, so a colour must
// stay unchanged once it has been handed out.
FND_DEFINE_CLASS_NAMED(appkit::Color, "NSColor", nullptr)

namespace appkit {

Color::Color(Space space, double a, double b, double c, double alpha) : space_(space), c_ { a, b, c }, alpha_(alpha) { }

fnd::Ref<Color> Color::colorWithCalibratedRed(double red, double green, double blue, double alpha)
{
    return fnd::Ref<Color>::adopt(new Color(Space::CalibratedRGB, red, green, blue, alpha));
}

fnd::Ref<Color> Color::colorWithDeviceRed(double red, double green, double blue, double alpha)
{
    return fnd::Ref<Color>::adopt(new Color(Space::DeviceRGB, red, green, blue, alpha));
}

fnd::Ref<Color> Color::colorWithCalibratedWhite(double white, double alpha)
{
    return fnd::Ref<Color>::adopt(new Color(Space::CalibratedWhite, white, 0, 0, alpha));
}

fnd::Ref<Color> Color::colorWithDeviceWhite(double white, double alpha)
{
    return fnd::Ref<Color>::adopt(new Color(Space::DeviceWhite, white, 0, 0, alpha));
}

fnd::String Color::colorSpaceName() const
{
    switch (space_) {
    case Space::CalibratedRGB: return fnd::String(NSCalibratedRGBColorSpace);
    case Space::DeviceRGB: return fnd::String(NSDeviceRGBColorSpace);
    case Space::CalibratedWhite: return fnd::String(NSCalibratedWhiteColorSpace);
    case Space::DeviceWhite: return fnd::String(NSDeviceWhiteColorSpace);
    case Space::Pattern: return fnd::String(NSPatternColorSpace);
    }
    return fnd::String();
}

// Gives null for an unknown name, and also for a known one when the conversion itself is
// impossible, so callers must check the result.
fnd::Ref<Color> Color::colorUsingColorSpaceName(std::string_view name) const
{
    if (name == NSCalibratedRGBColorSpace)
        return colorUsingSpace(Space::CalibratedRGB);
    if (name == NSDeviceRGBColorSpace)
        return colorUsingSpace(Space::DeviceRGB);
    if (name == NSCalibratedWhiteColorSpace)
        return colorUsingSpace(Space::CalibratedWhite);
    if (name == NSDeviceWhiteColorSpace)
        return colorUsingSpace(Space::DeviceWhite);
    if (name == NSPatternColorSpace)
        return colorUsingSpace(Space::Pattern);
    return nullptr;
}

fnd::Ref<Color> Color::colorUsingSpace(Space space) const
{
    // The same space yields this very object with one more reference, not a duplicate. The cast is
    // needed because Ref holds a non-const pointer.
    if (space == space_)
        return fnd::Ref<Color>::retain(const_cast<Color*>(this));
    // A pattern converts neither way. Pattern to pattern has already returned above.
    if (space == Space::Pattern || space_ == Space::Pattern)
        return nullptr;
    bool toWhite = space == Space::CalibratedWhite || space == Space::DeviceWhite;
    if (toWhite)
        return fnd::Ref<Color>::adopt(new Color(space, whiteComponent(), 0, 0, alpha_));
    return fnd::Ref<Color>::adopt(new Color(space, redComponent(), greenComponent(), blueComponent(), alpha_));
}

double Color::whiteComponent() const noexcept
{
    if (isWhite())
        return c_[0];
    // The weights add up to 1, so equal components keep their value: 0.5, 0.5, 0.5 gives 0.5,
    // while pure green gives 0.59.
    return 0.3 * c_[0] + 0.59 * c_[1] + 0.11 * c_[2];
}

void Color::getRed(double* red, double* green, double* blue, double* alpha) const noexcept
{
    // A caller may pass null for any part it does not want.
    if (red)
        *red = redComponent();
    if (green)
        *green = greenComponent();
    if (blue)
        *blue = blueComponent();
    if (alpha)
        *alpha = alpha_;
}

fnd::Ref<Color> Color::colorWithAlphaComponent(double alpha) const
{
    auto colour = fnd::Ref<Color>::adopt(new Color(space_, c_[0], c_[1], c_[2], alpha));
    // The constructor takes no pattern data, so it is carried over here; without this a pattern
    // would lose its image.
    colour->patternImage_ = patternImage_;
    colour->patternTile_ = patternTile_;
    colour->patternTileSize_ = patternTileSize_;
    return colour;
}

fnd::String Color::description() const
{
    if (isWhite())
        return fnd::format("%@ %g %g", colorSpaceName(), c_[0], alpha_);
    if (space_ == Space::Pattern)
        return fnd::format("%@ %gx%g %g", colorSpaceName(), patternTileSize_.width, patternTileSize_.height, alpha_);
    return fnd::format("%@ %g %g %g %g", colorSpaceName(), c_[0], c_[1], c_[2], alpha_);
}

bool Color::isEqual(const fnd::Object& other) const
{
    const Color* color = dynamic_cast<const Color*>(&other);
    // Compares exact values within one space and converts nothing: calibrated white 1 differs from
    // calibrated RGB 1, 1, 1.
    return color && color->space_ == space_ && color->c_[0] == c_[0] && color->c_[1] == c_[1] && color->c_[2] == c_[2]
        && color->alpha_ == alpha_ && color->patternImage_ == patternImage_;
}

size_t Color::hash() const
{
    // Mixes in only fields that isEqual compares, so equal colours hash alike. Patterns that
    // differ just by image share a hash, and isEqual tells them apart.
    size_t h = std::hash<double>()(c_[0]) * 31 + std::hash<double>()(c_[1]);
    h = h * 31 + std::hash<double>()(c_[2]);
    return h * 31 + std::hash<double>()(alpha_) + size_t(space_);
}

fnd::Ref<fnd::Object> Color::copy() const
{
    return fnd::Ref<Color>::retain(const_cast<Color*>(this));
}

} // namespace appkit
