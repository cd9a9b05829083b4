#pragma once
// DGBrightnessContrastFilter: brightness as a power e^(−brightness) of each
// unpremultiplied channel (the platform's gamma filter's maths, by a kernel
// of its own through a table of the power), then contrast in a square-root domain about
// `inputMean` (clamped to non-negative values when `inputClamp` is set,
// otherwise negative values never grow more negative). Brightness 0 skips
// the gamma kernel and contrast 0 skips the kernel, so the defaults return
// the input image itself. Registered as "DGBrightnessContrastFilter".
// Ownership: retains its inputs. Threads: one thread at a time per instance; the kernels are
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
};
