#pragma once
// DGBilateralFilter: noise reduction. From the radius it builds the sample
// offsets and spatial weights of a bilateral smoothing, f(t) = 1 − (3 − 2t)t²
// of the distance over twice the radius, and hands them to the pattern
// convolution for radii up to 2.1 pixels (2, 5 or 11 vectors) or to the Lab
// convolution above (every offset of the disc of radius 2r, weights summing
// to 1). Radii of 0.5 or less return the input; radii above 50 give nil with
// a log line. Registered as "DGBilateralFilter".
// Ownership: retains its inputs; the convolution it makes lives for one
// output and lets go of the input image before returning.
// Threads: one thread at a time per instance.

#include "ostrite/filters/base/DGFilter.hpp"

#include "fnd/Array.hpp"

#include <vector>

/// The spatial falloff: 1 − (3 − 2t)·t² for 0 ≤ t ≤ 1, 0 above; single precision.
float DGBilateralFalloff(float t);

/// What a radius asks for, with its offsets and weights.
struct DGBilateralPlan {
    enum class Kind { Input, Nil, Pattern, Table };
    Kind kind = Kind::Input;
    /// Pattern: the number of vectors (2, 5 or 11) and one weight per vector.
    /// Table: the offsets (i, j), row by row from the bottom, and their weights.
    size_t patternVectors = 0;
    std::vector<cg::Point> points;
    std::vector<float> weights;
};
/// The plan of a radius (logs the two failures).
DGBilateralPlan DGBilateralFilterPlan(float radius);

class DGBilateralFilter final : public DGFilter {
    FND_CLASS(DGBilateralFilter, DGFilter)
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputEdgeDetail;
    fnd::Value inputVersion;
};
