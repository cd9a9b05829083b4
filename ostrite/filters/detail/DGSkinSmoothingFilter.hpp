#pragma once
// Skin smoothing.
//   DGBilateralSliceConvolution: an edge-preserving smoothing done on
//   intensity slices (the piecewise-linear form of the bilateral filter),
//   in three steps: the curved half-resolution image in one pass from the
//   source, the eight slices and their blurs, and one full-resolution pass
//   that doubles, mixes and uncurves them (passesImage(): the same as
//   separate images, the exact road; see MATHS.md).
//   After a tone curve (power 0.25) the half-resolution image is cut into
//   eight intensity slices, each blurred with the platform's Gaussian blur of
//   a radius that scales with the image width (W·R/2048 half-resolution
//   pixels, between 1 and 100), and every pixel takes the blurred slices near
//   its own intensity before the curve is undone (power 4).
//   DGSkinSmoothingFilter: mixes the slice convolution's output with the
//   source by `inputIntensity` (0: the input image itself, 1: the smoothed image).
// Registered as "DGBilateralSliceConvolution" and "DGSkinSmoothingFilter".
// Ownership: retain their inputs; the slice convolution made for one output
// lets go of the input image before the output returns.
// Threads: one thread at a time per instance; kernels compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

/// The slices' blur radius b for an image `width` pixels wide and the radius
/// input (absent: 16): width · (1/1024) · R · 0.5 in single precision, at least 1, at most 100.
float DGSliceBlurRadius(double width, const fnd::Value& radius);
/// The edge number p = (1 − e) · 0.4286 + 0.1428 of the edge detail input (absent: 0.5).
float DGSliceEdgeNumber(const fnd::Value& edgeDetail);

class DGBilateralSliceConvolution final : public DGFilter {
    FND_CLASS(DGBilateralSliceConvolution, DGFilter)
    DGBilateralSliceConvolution();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The passes' road: curve, resampling by ½, eight slices blurred and
    /// doubled, the mix and the curve back as separate images (the exact road
    /// the one-pass kernels are measured against).
    fnd::Ref<ci::Image> passesImage() const;
    /// (2x, 2y, 2w, 2h): the source pixels of a half-resolution rectangle.
    static cg::Rect halfRegionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// Sampler 0 (the source): the destination; the slices: the
    /// half-resolution pixels the doubling's bilinear taps reach.
    static cg::Rect concatRegionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// (2x − 5, 2y − 5, 2w + 10, 2h + 10): a double-resolution input with a margin of 5.
    static cg::Rect scaleRegionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputEdgeDetail;
};

class DGSkinSmoothingFilter final : public DGFilter {
    FND_CLASS(DGSkinSmoothingFilter, DGFilter)
    DGSkinSmoothingFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputEdgeDetail;
    fnd::Value inputIntensity;
    fnd::Value inputVersion;
};
