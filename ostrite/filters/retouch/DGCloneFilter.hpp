#pragma once
// DGCloneFilter: the clone brush as a Core Image filter. The input image is
// shown with the pixels from `inputOffset` away (source position minus
// destination position) blended in under the mask image at an opacity,
// built from the platform's crop, blend-with-mask, constant-colour and
// multiply-compositing filters. Registered as "DGClone" ("Clone").
// Ownership: the filter retains its inputs; each output is a new graph.
// Threads: confined, one thread at a time per instance.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/filters/base/DGFilter.hpp"

class DGCloneFilter final : public DGFilter {
    FND_CLASS(DGCloneFilter, DGFilter)

    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;
    /// The mask with its coverage scaled by `opacity` (unchanged at 1 or more).
    static fnd::Ref<ci::Image> _applyOpacity(DGFloat opacity, const fnd::Ref<ci::Image>& mask);

    fnd::Value inputImage;
    fnd::Value inputMaskImage;
    fnd::Value inputOffset; ///< a vector (x, y), pixels
    fnd::Value inputOpacity; ///< 0 to 1
};

/// The attribute dictionary of an offset input: type offset, and the point
/// (0, 0) as default, minimum, slider minimum and slider maximum.
fnd::Ref<fnd::Dictionary> DGZeroOffsetInputAttributes();
