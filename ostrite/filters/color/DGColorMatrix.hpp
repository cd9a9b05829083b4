#pragma once
// DGColorMatrix: multiplies every pixel by a 4 × 4 colour matrix with a bias
// (one row vector per output component) in the colour space
// `inputColorSpace`, optionally followed by the highlight recovery cubic on
// each colour channel. When the matrix leaves alpha alone it runs a
// three-row kernel (with the cubic only when a recovery EV is set);
// otherwise the four-column kernel, ignoring recovery. It is not in the
// registry's lists; callers make it by its class name "DGColorMatrix".
// Ownership: retains its inputs. Threads: one thread at a time per instance;
// the kernel is compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGColorMatrix final : public DGFilter {
    FND_CLASS(DGColorMatrix, DGFilter)
    DGColorMatrix();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The flag as a boolean number; setting takes any object's boolean value.
    fnd::Value inputIsFirstFilterInRAWPipeline() const { return fnd::Value(isFirstFilterInRAWPipeline_); }
    void setInputIsFirstFilterInRAWPipeline(const fnd::Value& v) { isFirstFilterInRAWPipeline_ = v.boolValue(); }

    fnd::Value inputImage;
    fnd::Value inputRVector, inputGVector, inputBVector, inputAVector, inputBiasVector;
    fnd::Value inputColorSpace;
    fnd::Value inputRecoveryEV;
    fnd::Value inputRecoveryBreakpoint;

private:
    bool isFirstFilterInRAWPipeline_ = false;
};
