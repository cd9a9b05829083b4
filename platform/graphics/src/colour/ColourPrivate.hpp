#pragma once
// Private parts of the colour area shared between its files: the matrix/TRC
// description of a space, the factory that builds ColorSpace objects, and the
// process-wide colour-engine context with its mutex.
// Threads: colourMutex() guards opening profiles and building transforms; it is
// never held while pixels are converted.

#include "cg/ColorSpace.hpp"
#include "cg/ColorTransform.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace cg {

namespace detail {

/// A transfer curve of a matrix/TRC space: encoded value -> linear light.
/// kind Linear: y = x. kind Gamma: y = x^gamma. kind SRGB: the sRGB piecewise curve.
struct TransferCurve {
    enum Kind : uint8_t { Linear, Gamma, SRGB } kind = Linear;
    double gamma = 1.0;
    /// Encoded -> linear, exact, extended to all reals by odd symmetry.
    double decode(double x) const noexcept;
    /// Linear -> encoded, exact, extended to all reals by odd symmetry.
    double encode(double y) const noexcept;
    bool operator==(const TransferCurve&) const = default;
};

/// The matrix/TRC form of an RGB or gray space: a curve per channel (one shared
/// curve) and the matrix from linear RGB to PCS XYZ (D50). Gray uses the D50
/// white as its single colorant.
struct ColorSpaceCurves {
    TransferCurve curve;
    std::array<double, 9> toXYZ {}; // row major, columns r, g, b
    bool gray = false;
};

} // namespace detail

/// Builds ColorSpace objects (friend of ColorSpace).
struct ColorSpaceFactory {
    static fnd::Ref<ColorSpace> named(std::string_view name);
    static fnd::Ref<ColorSpace> fromICC(const fnd::Data& icc, fnd::Ref<fnd::Error>* outError);
    /// A space over bytes already validated, with an optional name and matrix/TRC form.
    static fnd::Ref<ColorSpace> make(std::vector<uint8_t> icc, std::string_view name, ColorSpaceModel model,
        size_t components, std::string_view description, std::unique_ptr<detail::ColorSpaceCurves> curves,
        bool linear, bool extended);
};

/// The process-wide colour mutex: opening profiles and building transforms.
std::mutex& colourMutex();

/// An error of the colour area in NSOSStatusErrorDomain with a description.
fnd::Ref<fnd::Error> colourError(int64_t code, std::string_view description);

} // namespace cg
