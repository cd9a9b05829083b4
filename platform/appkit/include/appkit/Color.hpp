#pragma once
// Color (NSColor) as an immutable value: calibrated and device RGB,
// calibrated and device white, each with alpha; component access and
// conversion between those four spaces. RGB to white uses the luminance
// 0.3 R + 0.59 G + 0.11 B; white to RGB repeats the level. Calibrated and
// device spaces share their numbers (no colour management here). Pattern
// colours and drawing wait for the drawing half of the stand-in.
// Components are stored as given (not clamped).
// Threads: immutable, shareable.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace appkit {

inline constexpr std::string_view NSCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
inline constexpr std::string_view NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
inline constexpr std::string_view NSCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
inline constexpr std::string_view NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";

class Color final : public fnd::Object {
    FND_CLASS(Color, fnd::Object)
    enum class Space { CalibratedRGB, DeviceRGB, CalibratedWhite, DeviceWhite };

    static fnd::Ref<Color> colorWithCalibratedRed(double red, double green, double blue, double alpha);
    static fnd::Ref<Color> colorWithDeviceRed(double red, double green, double blue, double alpha);
    static fnd::Ref<Color> colorWithCalibratedWhite(double white, double alpha);
    static fnd::Ref<Color> colorWithDeviceWhite(double white, double alpha);

    Space space() const noexcept { return space_; }
    /// The space's platform name ("NSCalibratedRGBColorSpace", ...).
    fnd::String colorSpaceName() const;
    /// colorUsingColorSpaceName:: the colour in the named space (the receiver
    /// itself when it is already there); null for an unknown name.
    fnd::Ref<Color> colorUsingColorSpaceName(std::string_view name) const;
    fnd::Ref<Color> colorUsingSpace(Space space) const;

    // RGB components of an RGB colour; a white colour answers its level for
    // each, as its RGB conversion would.
    double redComponent() const noexcept { return c_[0]; }
    double greenComponent() const noexcept { return isWhite() ? c_[0] : c_[1]; }
    double blueComponent() const noexcept { return isWhite() ? c_[0] : c_[2]; }
    /// The white level of a white colour; the luminance of an RGB one.
    double whiteComponent() const noexcept;
    double alphaComponent() const noexcept { return alpha_; }
    /// getRed:green:blue:alpha: of the RGB form.
    void getRed(double* red, double* green, double* blue, double* alpha) const noexcept;
    /// The same colour with another alpha, in the same space.
    fnd::Ref<Color> colorWithAlphaComponent(double alpha) const;

    /// "NSCalibratedRGBColorSpace 1 0 0 1" style text.
    fnd::String description() const override;
    /// Same space and components.
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::Ref<fnd::Object> copy() const override;

private:
    Color(Space space, double a, double b, double c, double alpha);
    bool isWhite() const noexcept { return space_ == Space::CalibratedWhite || space_ == Space::DeviceWhite; }
    Space space_;
    double c_[3];
    double alpha_;
};

} // namespace appkit
