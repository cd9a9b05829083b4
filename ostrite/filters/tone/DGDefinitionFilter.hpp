#pragma once
// DGDefinitionFilter: local contrast against a blurred copy of the image
// (the edges clamped before blurring), with a soft, saturating gain between
// 1 − intensity/2 and 1 + intensity. Intensity 0 leaves colours unchanged.
// Registered as "DGDefinitionFilter".
// Ownership: retains its inputs and three platform sub-filters (two affine
// clamps, current and compatibility version 0, and a Gaussian blur), which
// hold no image between calls. Threads: one thread at a time per instance
// (an output call sets and clears its sub-filters' inputs); the kernel is
// compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGDefinitionFilter final : public DGFilter {
    FND_CLASS(DGDefinitionFilter, DGFilter)
    DGDefinitionFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputIntensity;
    fnd::Value inputClampv0;

private:
    fnd::Ref<ci::Filter> clamp_, clampVersion0_, blur_;
};
