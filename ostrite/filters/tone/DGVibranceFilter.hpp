#pragma once
// DGVibranceFilter: raises (or lowers) saturation, more for colours that are
// less saturated. Amount 0 returns the input image itself. Registered as
// "DGVibranceFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGVibranceFilter final : public DGFilter {
    FND_CLASS(DGVibranceFilter, DGFilter)
    DGVibranceFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputAmount;
};
