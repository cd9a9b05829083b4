#pragma once
// DGColorCastCorrectionFilter: shifts the colours of an image by separate
// chroma offsets (u towards blue, v towards red) for its shadows, midtones
// and highlights, and moves the mid grey to `inputGrayBrightness`. The seven
// numbers reach the kernel as they are. Registered as
// "DGColorCastCorrectionFilter"; the host makes it by that name.
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernel is compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGColorCastCorrectionFilter final : public DGFilter {
    FND_CLASS(DGColorCastCorrectionFilter, DGFilter)
    DGColorCastCorrectionFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputBlackUOffset, inputBlackVOffset;
    fnd::Value inputGrayBrightness, inputGrayUOffset, inputGrayVOffset;
    fnd::Value inputWhiteUOffset, inputWhiteVOffset;
};
