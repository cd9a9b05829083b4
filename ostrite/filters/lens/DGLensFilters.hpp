#pragma once
// Two small lens filters.
//   DGPixelateFilter: the input through a nearest-neighbour sampling kernel
//   (nil without an input image). Registered as "DGPixelateFilter".
//   DGChromaticAberrationFilter: moves the red and the blue channel radially
//   about the image's centre by a displacement that grows exponentially with
//   `inputRedCyan` and `inputBlueYellow` (f(v) = 2^v − 1 for v > 0, 1 − 2^−v
//   otherwise, times 1/1024 of the diagonal at the corners). Its region of
//   interest grows by 64 pixels; the displacement is held within 63 so that
//   the kernel never reads past it. Registered as "ChromaticAberration".
// Ownership: retain their inputs. Threads: one thread at a time per
// instance; kernels compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

/// The factor of an input value: f(v)/1024, single precision.
float DGChromaticAberrationFactor(float v);

class DGPixelateFilter final : public DGFilter {
    FND_CLASS(DGPixelateFilter, DGFilter)
    DGPixelateFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
};

class DGChromaticAberrationFilter final : public DGFilter {
    FND_CLASS(DGChromaticAberrationFilter, DGFilter)
    DGChromaticAberrationFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The destination grown by 64 pixels on every side.
    static cg::Rect chromaticAberrationROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);

    fnd::Value inputImage;
    fnd::Value inputRedCyan;
    fnd::Value inputBlueYellow;
};
