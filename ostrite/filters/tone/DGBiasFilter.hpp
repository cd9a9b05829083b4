#pragma once
// DGBiasFilter: adds one constant to the red, green and blue channels of
// every pixel; for a negative constant with `inputBiasGamutMap` set, colours
// falling below zero are pulled towards their grey instead. Alpha is never
// changed. Registered as "DGBiasFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGBiasFilter final : public DGFilter {
    FND_CLASS(DGBiasFilter, DGFilter)
    DGBiasFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputBias;
    fnd::Value inputBiasGamutMap;
};
