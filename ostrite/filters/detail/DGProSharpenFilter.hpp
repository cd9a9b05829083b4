#pragma once
// DGProSharpenFilter: edge sharpening. The source's luma is sharpened in a
// luma-chroma (YIQ) representation against three successively wider blurs
// (passes of radius 1, 2 and 4, each over the one before, so they reach 1, 3
// and 7 pixels), converted back, and laid over the source where the edge
// image (10^edgeScale times the local gradient) says there is an edge, all
// in one tiled pass (passesImage(): the same as separate images, the road
// the one pass is checked against, taken for extents that are not whole
// pixels). The output never extends beyond the input's extent. Registered as
// "DGProSharpenFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

#include <array>

/// The three pass weights: w, f·w and f²·w with w = s / ((f + 1) + f²), in single precision.
std::array<float, 3> DGProSharpenPassWeights(float falloff, float sharpness);
/// The edge number 10^edgeScale, in double precision.
double DGProSharpenEdgeNumber(double edgeScale);

class DGProSharpenFilter final : public DGFilter {
    FND_CLASS(DGProSharpenFilter, DGFilter)
    DGProSharpenFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The separate kernels' road.
    fnd::Ref<ci::Image> passesImage() const;
    /// Region of the one-pass kernel: the destination grown by 7, and by 8 on the right and the top.
    static cg::Rect passROI(int sampler, const cg::Rect& dest);
    /// Regions of interest: the destination plus one column on the right and one row on the top.
    static cg::Rect expandByOneROI(int sampler, const cg::Rect& dest);
    /// The destination grown by `n` along x (horizontal) or along y.
    static cg::Rect blurROI(int n, bool horizontal, const cg::Rect& dest);

    fnd::Value inputImage;
    fnd::Value inputFalloff;
    fnd::Value inputSharpness;
    fnd::Value inputEdgeScale;
};
