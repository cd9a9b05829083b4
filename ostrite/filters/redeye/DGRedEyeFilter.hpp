#pragma once
// DGRedEyeFilter: removes red eye at the spots the host gives. The spots'
// squares are rendered and repaired on the processor by a
// DGRedEyeCIImageProvider, whose image is placed over the input.
// Inputs: inputImage; workingColorSpace (a DGColorSpace; absent: a new
// working colour space for each output); inputSpots (an array of
// dictionaries: "inputCenter" a point value in the image's coordinates,
// "inputRadius" pixels, "inputSensitivity" around 0). The output has the
// input's extent; without a spot square inside the image it is the input.
// Registered as "DGRedEyeFilter" ("Red Eye", standard and raster categories).
// Ownership: the filter retains its inputs.
// Threads: one thread at a time per instance.

#include "fnd/Value.hpp"
#include "ostrite/filters/base/DGFilter.hpp"

class DGRedEyeFilter final : public DGFilter {
    FND_CLASS(DGRedEyeFilter, DGFilter)
public:
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
    fnd::Value workingColorSpace;
    fnd::Value inputSpots;
};
