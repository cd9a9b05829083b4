#pragma once
// DGDodgeFilter and DGBurnFilter: lighten (dodge) or darken (burn) an image
// where a brush mask is painted (the mask image's red channel), weighted
// towards highlights or shadows and keeping saturation; `inputExposure` sets
// the strength. Values outside 0.0001 to 0.9999 keep their excess; alpha
// becomes 1. A missing image or mask returns the input image. Registered as
// "DGDodge" and "DGBurn"; the render pipeline asks for "DGDodgeFilter" and
// "DGBurnFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; each class compiles its kernel once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGDodgeBurnFilter : public DGFilter {
    FND_CLASS(DGDodgeBurnFilter, DGFilter)
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputMaskImage;
    fnd::Value inputExposure;

protected:
    DGDodgeBurnFilter() = default;
    /// The class's kernel (null when it did not compile).
    virtual fnd::Ref<ci::Kernel> kernel() const = 0;
    /// +1 for dodge, −1 for burn.
    virtual float direction() const = 0;
};

class DGDodgeFilter final : public DGDodgeBurnFilter {
    FND_CLASS(DGDodgeFilter, DGDodgeBurnFilter)
    DGDodgeFilter();

protected:
    fnd::Ref<ci::Kernel> kernel() const override;
    float direction() const override { return 1; }
};

class DGBurnFilter final : public DGDodgeBurnFilter {
    FND_CLASS(DGBurnFilter, DGDodgeBurnFilter)
    DGBurnFilter();

protected:
    fnd::Ref<ci::Kernel> kernel() const override;
    float direction() const override { return -1; }
};
