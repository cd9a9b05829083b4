#pragma once
// DGShadowHighlightFilter: lifts shadows and pulls down highlights locally.
// The neighbourhood brightness is measured at three blur scales at half
// resolution; in a square-root YIQ space dark areas are raised and bright
// ones lowered by amounts that depend on it, with separate strengths and
// tonal widths for shadows and highlights (DGShadowHighlightSettings), a
// midtone contrast and a colour correction. Both amounts 0 return the input
// image itself. `inputBlackClip`, `inputWhiteClip` and `inputVersion` are
// kept but do not change the output. Registered as "DGShadowHighlightFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGShadowHighlightFilter final : public DGFilter {
    FND_CLASS(DGShadowHighlightFilter, DGFilter)
    DGShadowHighlightFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputShadowAmount, inputShadowTonalWidth;
    fnd::Value inputRadius;
    fnd::Value inputHighlightAmount, inputHighlightTonalWidth;
    fnd::Value inputColorCorrection, inputMidtoneContrast;
    fnd::Value inputBlackClip, inputWhiteClip, inputVersion;
};
