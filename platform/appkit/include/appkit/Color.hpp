#pragma once
// Color (NSColor) as an immutable value: calibrated and device RGB,
// calibrated and device white, each with alpha; component access and
// conversion between those four spaces. RGB to white uses the luminance
// 0.3 R + 0.59 G + 0.11 B; white to RGB repeats the level. Calibrated and
// device spaces share their numbers (no colour management here), and both
// are drawn as the graphics library's sRGB values. Named and system colours
// are fixed values (the system colours a flat light look). Components are
// stored as given (not clamped).
// A pattern colour (colorWithPatternImage) paints its image tiled, the tiles
// anchored at the device origin, so that neighbouring fills line up; its
// alpha is the tiles' opacity. It converts to no other space; its components
// read as its image's mean colour (what text drawn in it takes).
// Threads: immutable, shareable.

#include "cg/Image.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace appkit {

inline constexpr std::string_view NSCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
inline constexpr std::string_view NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
inline constexpr std::string_view NSCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
inline constexpr std::string_view NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";
inline constexpr std::string_view NSPatternColorSpace = "NSPatternColorSpace";

class Image;

class Color final : public fnd::Object {
    FND_CLASS(Color, fnd::Object)
    enum class Space { CalibratedRGB, DeviceRGB, CalibratedWhite, DeviceWhite, Pattern };

    static fnd::Ref<Color> colorWithCalibratedRed(double red, double green, double blue, double alpha);
    static fnd::Ref<Color> colorWithDeviceRed(double red, double green, double blue, double alpha);
    static fnd::Ref<Color> colorWithCalibratedWhite(double white, double alpha);
    static fnd::Ref<Color> colorWithDeviceWhite(double white, double alpha);
    /// colorWithPatternImage:: the image tiled; null for a null or empty image.
    static fnd::Ref<Color> colorWithPatternImage(const fnd::Ref<Image>& image);

    // Named colours (calibrated white or RGB).
    static fnd::Ref<Color> clearColor();
    static fnd::Ref<Color> blackColor();
    static fnd::Ref<Color> whiteColor();
    static fnd::Ref<Color> grayColor();
    static fnd::Ref<Color> lightGrayColor();
    static fnd::Ref<Color> darkGrayColor();
    static fnd::Ref<Color> redColor();
    static fnd::Ref<Color> greenColor();
    static fnd::Ref<Color> blueColor();
    static fnd::Ref<Color> cyanColor();
    static fnd::Ref<Color> yellowColor();
    static fnd::Ref<Color> magentaColor();
    static fnd::Ref<Color> orangeColor();
    static fnd::Ref<Color> purpleColor();
    static fnd::Ref<Color> brownColor();
    // System colours: a fixed table.
    static fnd::Ref<Color> controlTextColor();
    static fnd::Ref<Color> controlBackgroundColor();
    static fnd::Ref<Color> controlColor();
    static fnd::Ref<Color> windowBackgroundColor();
    static fnd::Ref<Color> textColor();
    static fnd::Ref<Color> textBackgroundColor();
    static fnd::Ref<Color> selectedTextColor();
    static fnd::Ref<Color> selectedTextBackgroundColor();
    static fnd::Ref<Color> disabledControlTextColor();
    static fnd::Ref<Color> gridColor();
    static fnd::Ref<Color> keyboardFocusIndicatorColor();

    /// The image a pattern colour tiles; null for other colours.
    Image* patternImage() const;
    /// A pattern colour's tile as drawn (whole copies of the image, at least 64
    /// pixels each way) and its size in points; null for other colours.
    const fnd::Ref<cg::Image>& patternTile() const noexcept { return patternTile_; }
    fnd::Size patternTileSize() const noexcept { return patternTileSize_; }

    /// Fill and stroke colour of the current graphics context (nothing without
    /// one); a pattern colour becomes the context's fill pattern (strokes take its mean colour).
    void set() const;
    void setFill() const;
    void setStroke() const;

    /// `fraction` (0-1) of `color` mixed into this colour, in calibrated RGB;
    /// null when either cannot be converted.
    fnd::Ref<Color> blendedColorWithFraction(double fraction, const Color& color) const;
    /// Blended toward white, or toward black, by `level`.
    fnd::Ref<Color> highlightWithLevel(double level) const;
    fnd::Ref<Color> shadowWithLevel(double level) const;

    Space space() const noexcept { return space_; }
    /// The space's platform name ("NSCalibratedRGBColorSpace", ...).
    fnd::String colorSpaceName() const;
    /// colorUsingColorSpaceName:: the colour in the named space (the receiver
    /// itself when it is already there); null for an unknown name, and
    /// between the pattern space and the others.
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
    /// The same colour with another alpha, in the same space (a pattern keeps its image).
    fnd::Ref<Color> colorWithAlphaComponent(double alpha) const;

    /// "NSCalibratedRGBColorSpace 1 0 0 1" style text.
    fnd::String description() const override;
    /// Same space and components (patterns: the same image).
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::Ref<fnd::Object> copy() const override;

private:
    Color(Space space, double a, double b, double c, double alpha);
    bool isWhite() const noexcept { return space_ == Space::CalibratedWhite || space_ == Space::DeviceWhite; }
    Space space_;
    double c_[3];
    double alpha_;
    fnd::Ref<fnd::Object> patternImage_; // the Image of a pattern colour
    fnd::Ref<cg::Image> patternTile_;
    fnd::Size patternTileSize_ {};
};

} // namespace appkit
