#pragma once
// DGBrightnessContrastFilter: brightness as a power e^(−brightness) through
// the platform's gamma filter, then contrast in a square-root domain about
// `inputMean` (clamped to non-negative values when `inputClamp` is set,
// otherwise negative values never grow more negative). Brightness 0 skips
// the gamma filter and contrast 0 skips the kernel, so the defaults return
// the input image itself. Registered as "DGBrightnessContrastFilter".
// Ownership: retains its inputs and its gamma filter, which holds no image
// between calls. Threads: one thread at a time per instance; the kernels are
// compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGBrightnessContrastFilter final : public DGFilter {
    FND_CLASS(DGBrightnessContrastFilter, DGFilter)
    DGBrightnessContrastFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputContrast;
    fnd::Value inputBrightness;
    fnd::Value inputMean;
    fnd::Value inputClamp;

private:
    fnd::Ref<ci::Filter> gammaFilter_;
};
