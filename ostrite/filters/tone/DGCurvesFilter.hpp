#pragma once
// DGCurvesFilter: maps colours through four sampled tone curves, one for the
// combined channels and one each for red, green and blue, optionally in
// linear ProPhoto RGB. The curves are packed into a 1280 × 1 table of 16-bit
// RGBA (red, green, blue, combined) that a kernel chosen by
// `inputGrayChoice` reads. Registered as "DGCurvesFilter".
//
// The curve data contract (for whoever fills `input…Data`): each curve is
// at least 1280 single-precision floats in native byte order (only the first
// 1280 are read); value i is the curve's output for the input level
// x = i / 256, so the curve covers levels 0 to 1279/256 (just under 5) in
// steps of 1/256 and the identity curve holds value i = i / 256. Outputs
// may lie in −1 to 9 (stored as signed square roots). Between entries the
// curve is linear; below level 0 and above the last entry it goes on with
// slope 1 from its end values.
// Gray choices: 0 applies the combined curve to each channel, then the
// channel's own curve; 1 applies the combined curve to the luminance
// (scaling the colour by the luminance's change), then the channel curves.
// Missing or short curve data, or another gray choice, returns the input
// image.
// Ownership: retains (copies) its inputs; each output owns its table.
// Threads: one thread at a time per instance; the kernels are compiled once
// per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGCurvesFilter final : public DGFilter {
    FND_CLASS(DGCurvesFilter, DGFilter)
    DGCurvesFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    /// Entries of each curve.
    static constexpr size_t kCurveEntries = 1280;
    /// The stored form of a curve value: 16384·(s + 1), s the signed square root, clamped.
    static uint16_t storedCurveValue(float v);

    fnd::Value inputImage;
    fnd::Value inputRGBData, inputRedData, inputGreenData, inputBlueData;
    fnd::Value inputGrayChoice;
    fnd::Value inputUseProPhoto;

private:
    /// A sampler over the table of the four curves, or null when a curve is missing or short.
    fnd::Ref<ci::KernelSampler> makeSamplerFromCurveData() const;
};
