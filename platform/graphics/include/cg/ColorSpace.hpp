#pragma once
// ColorSpace: a colour space of the graphics library, either one of the named
// spaces (sRGB, Adobe RGB (1998), the generic spaces, the device spaces) or one
// made from ICC profile data.
// Ownership: reference counted; every space holds its own ICC bytes. Named
// spaces are made once per process and shared (createWithName answers the same
// instance each time).
// Threads: immutable; any thread.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace cg {

enum ColorSpaceModel : int {
    kCGColorSpaceModelUnknown = -1,
    kCGColorSpaceModelMonochrome = 0,
    kCGColorSpaceModelRGB = 1,
    kCGColorSpaceModelCMYK = 2,
    kCGColorSpaceModelLab = 3,
    kCGColorSpaceModelDeviceN = 4,
    kCGColorSpaceModelIndexed = 5,
    kCGColorSpaceModelPattern = 6
};

enum ColorRenderingIntent : int {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4
};

/// Names of the named spaces (their string values are the names themselves).
inline constexpr std::string_view kCGColorSpaceSRGB = "kCGColorSpaceSRGB";
inline constexpr std::string_view kCGColorSpaceAdobeRGB1998 = "kCGColorSpaceAdobeRGB1998";
inline constexpr std::string_view kCGColorSpaceGenericRGB = "kCGColorSpaceGenericRGB";
inline constexpr std::string_view kCGColorSpaceGenericRGBLinear = "kCGColorSpaceGenericRGBLinear";
inline constexpr std::string_view kCGColorSpaceGenericGray = "kCGColorSpaceGenericGray";
inline constexpr std::string_view kCGColorSpaceGenericCMYK = "kCGColorSpaceGenericCMYK";
inline constexpr std::string_view kCGColorSpaceGenericHDR = "kCGColorSpaceGenericHDR";
/// The main display's space: sRGB unless PLATFORM_MAIN_DISPLAY_ICC names a profile file.
inline constexpr std::string_view kCGColorSpaceMainDisplay = "kCGColorSpaceMainDisplay";

namespace detail {
struct ColorSpaceCurves;
}

class ColorSpace : public fnd::Object {
    FND_CLASS(ColorSpace, fnd::Object)
    /// The shared named space of `name` (one of the constants above); null for an unknown name.
    static fnd::Ref<ColorSpace> createWithName(std::string_view name);
    /// A space over validated ICC data (RGB, gray or CMYK data space); null with an
    /// error (NSOSStatusErrorDomain) for truncated, malformed or unsupported data.
    static fnd::Ref<ColorSpace> createWithICCData(const fnd::Data& icc, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Device RGB: sRGB.
    static fnd::Ref<ColorSpace> createDeviceRGB();
    /// Device gray: gray with gamma 2.2.
    static fnd::Ref<ColorSpace> createDeviceGray();
    /// Device CMYK: the generic CMYK space.
    static fnd::Ref<ColorSpace> createDeviceCMYK();

    /// The ICC profile bytes of this space (a copy the caller owns).
    fnd::Ref<fnd::Data> copyICCData() const;
    ColorSpaceModel model() const noexcept;
    /// Colour components without alpha: 1, 3 or 4.
    size_t numberOfComponents() const noexcept;
    /// Same ICC bytes, or the same named instance.
    bool isEqual(const ColorSpace& other) const noexcept;
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    /// The creating name; empty for spaces made from ICC data.
    fnd::String name() const;
    /// The profile's description text (the named spaces each have their own).
    fnd::String descriptionText() const;
    /// True for spaces whose values are linear light (no transfer curve).
    bool isLinear() const noexcept;
    /// True for spaces whose values are not clamped to 0...1 (extended range).
    bool isExtendedRange() const noexcept;

    /// Internal: the matrix/TRC form of the space, when it has one (library use only).
    const detail::ColorSpaceCurves* curves() const noexcept { return curves_.get(); }
    /// Internal: the space's ICC bytes without copying.
    const fnd::Data& iccData() const noexcept { return *icc_; }

    ~ColorSpace() override;

private:
    friend struct ColorSpaceFactory;
    ColorSpace() = default;
    fnd::String name_;
    fnd::String descriptionText_;
    fnd::Ref<fnd::Data> icc_;
    ColorSpaceModel model_ = kCGColorSpaceModelUnknown;
    size_t components_ = 0;
    bool linear_ = false;
    bool extended_ = false;
    size_t hash_ = 0;
    std::unique_ptr<detail::ColorSpaceCurves> curves_;
};

} // namespace cg
