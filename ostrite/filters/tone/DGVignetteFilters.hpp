#pragma once
// DGVignetteFilter: a vignette about the centre of `inputExtent` (types 0
// and 1 darken, type 2 brightens by the negated intensity), its start radius
// limited so that it stays within half the shorter side.
// DGLinearVignetteFilter: a gradient across `inputExtent` at `inputAngle`
// degrees. Both take the rectangle their geometry refers to as an input,
// independent of the image's extent (a boxed rectangle or a vector x, y,
// width, height). Registered as "Vignette" and "LinearVignette".
// Ownership: retains their inputs. Threads: one thread at a time per
// instance; each class compiles its kernel text once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGVignetteFilter final : public DGFilter {
    FND_CLASS(DGVignetteFilter, DGFilter)
    DGVignetteFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputIntensity;
    fnd::Value inputType;
    fnd::Value inputExtent;
};

class DGLinearVignetteFilter final : public DGFilter {
    FND_CLASS(DGLinearVignetteFilter, DGFilter)
    DGLinearVignetteFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputIntensity;
    fnd::Value inputAngle;
    fnd::Value inputExtent;
};
