#pragma once
// The bilateral convolutions: each output pixel is a weighted mean of source
// samples at given offsets, every sample weighted by its spatial weight and
// by exp(slope · colour distance), so that smoothing stops at edges. The
// slope is 10^(edgeDetail − 3) · (−200).
//   DGBilateralConvolution takes any list of offsets with their weights: it
//   converts to Lab and, in one tiled pass, adds every sample into running
//   sums, finishes them and converts back (passesImage(): the same in
//   passes of at most six samples through full intermediate images, the
//   exact road the one pass is measured against; see MATHS.md).
//   DGBWBilateralConvolution takes one of three fixed patterns (2, 5 or 11
//   vectors, each naming two offsets at the same distance) and does it all
//   in one kernel on the source pixels.
// Both give nil for point and weight arrays of different lengths, empty, or
// of the wrong types. Registered as "DGBilateralConvolution" and
// "DGBWBilateralConvolution".
// Ownership: retain their inputs. Threads: one thread at a time per
// instance; each class compiles its kernels once per process.

#include "ostrite/filters/base/DGFilter.hpp"

#include "fnd/Array.hpp"

#include <optional>
#include <vector>

/// The slope of an edge detail: 10^(e − 3) · (−200), in single precision.
float DGBilateralSlope(float edgeDetail);

class DGBilateralConvolution final : public DGFilter {
    FND_CLASS(DGBilateralConvolution, DGFilter)
    DGBilateralConvolution();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The largest number of samples one pass takes (6).
    static size_t samplesPerPass() { return 6; }
    /// (minX, minY, maxX − minX, maxY − minY) of the vectors' x and y; null for no vectors.
    static cg::Rect boundsForPointArray(const fnd::Array& points);
    /// `r` grown by the bounds of the offsets.
    static cg::Rect enlargedBoundsWithPoints(const cg::Rect& r, const fnd::Array& points);
    /// Region of the add kernels: for the image sampler the destination grown
    /// by the pass's offsets (the user info), for the running sums the destination.
    static cg::Rect bilateralAddROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// The destination grown by the offsets for every sampler.
    static cg::Rect bilateralInitROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// Region of the one-pass kernel: the destination grown by the taps (the user info).
    static cg::Rect bilateralDiscROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// The passes' road: Lab, passes of at most six samples, finalisation, RGB.
    fnd::Ref<ci::Image> passesImage() const;
    /// One pass over 1 to 9 points (nil for more than nine, none, or weights of another count).
    fnd::Ref<ci::Image> doBilateralPass(const fnd::Ref<ci::KernelSampler>& lab, const fnd::Ref<fnd::Array>& points,
        const fnd::Ref<fnd::Array>& weights, const fnd::Ref<ci::KernelSampler>& sums, float slope) const;

    fnd::Value inputImage;
    fnd::Value inputPoints;
    fnd::Value inputWeights;
    fnd::Value inputEdgeDetail;
};

class DGBWBilateralConvolution final : public DGFilter {
    FND_CLASS(DGBWBilateralConvolution, DGFilter)
    DGBWBilateralConvolution();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// (x − b, y − b, w + 2b, h + 2b).
    static cg::Rect enlargedBoundsWithBorder(const cg::Rect& r, int64_t border);
    /// The destination grown by the border (the user info, a number) for every sampler.
    static cg::Rect bilateralInitROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// The same for sampler 0, the destination for the others.
    static cg::Rect bilateralAddROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// The filtered image; nil unless the pattern has 2, 5 or 11 vectors.
    fnd::Ref<ci::Image> doBilateralLoop(const fnd::Ref<ci::KernelSampler>& source, const fnd::Ref<fnd::Array>& pattern,
        const fnd::Ref<fnd::Array>& weights, float slope) const;

    fnd::Value inputImage;
    fnd::Value inputPoints;
    fnd::Value inputWeights;
    fnd::Value inputEdgeDetail;
    fnd::Value inputBorder;
};

/// The weights of an array of finite numbers, in single precision; nothing otherwise.
std::optional<std::vector<float>> DGBilateralWeights(const fnd::Array& weights);
/// The (x, y) of an array of vectors of at least `components` finite components; nothing otherwise.
std::optional<std::vector<cg::Point>> DGBilateralOffsets(const fnd::Array& points, size_t components = 2);
