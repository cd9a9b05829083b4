#pragma once
// DGSimilarityFilter: a mask of how close each pixel's colour is to the
// colour at a seed point: 1 − min(|s − v|, 1) in every component, s the
// pixel and v the seed pixel (premultiplied RGBA, Euclidean distance).
// Registered as "DGSimilarity" (display name only, in no category).
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernel is compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGSimilarityFilter final : public DGFilter {
    FND_CLASS(DGSimilarityFilter, DGFilter)
    DGSimilarityFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
    fnd::Value seedX, seedY; ///< the seed point in the image's coordinates
};
