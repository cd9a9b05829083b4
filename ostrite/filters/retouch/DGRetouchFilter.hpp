#pragma once
// DGRetouchFilter: the repair brush as a Core Image filter. The masked area
// of the input image is healed with texture from `inputOffset` away (source
// position minus destination position), or from an automatically chosen
// position when the offset floors to zero; the healing runs in
// DGRetouchCIImageProvider and its image is composited over the input.
// Registered as "DGRetouch" ("Retouch").
// Ownership: the filter retains its inputs; each output is a new graph.
// Threads: confined, one thread at a time per instance.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/filters/base/DGFilter.hpp"

class DGRetouchFilter final : public DGFilter {
    FND_CLASS(DGRetouchFilter, DGFilter)

    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;
    /// As the clone filter's: the mask's coverage scaled by `opacity`.
    static fnd::Ref<ci::Image> _applyOpacity(DGFloat opacity, const fnd::Ref<ci::Image>& mask);

    /// The largest brush radius accepted; larger radii count as this one.
    static constexpr double kMaxRadius = 1000;

    fnd::Value inputImage;
    fnd::Value inputMaskImage;
    fnd::Value inputOffset; ///< a vector (x, y), pixels
    fnd::Value inputOpacity; ///< 0 to 1
    fnd::Value inputRadius; ///< brush radius, pixels, 0 to 1000
    fnd::Value inputDetectEdges; ///< boolean
    fnd::Value workingColorSpace; ///< a DGColorSpace; absent: a new working space per output
};
