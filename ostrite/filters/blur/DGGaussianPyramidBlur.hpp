#pragma once
// DGGaussianPyramidBlur: a Gaussian blur of any standard deviation at a
// bounded cost per output pixel. Separably, while the blur still to do in a
// direction is wide it blurs with variance 10.24 and halves the image in one
// pass (a downsampling pass, 14 taps read as 7 linear samples); the narrow
// rest is done at the reduced size by passes of at most 15 taps (read as 8
// linear samples) and the result is scaled back up. `inputAspectRatio` is
// stored but not read: the blur is always circular. Radius 0 returns the
// input. Registered as "DGGaussianPyramidBlur".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the four kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

#include "fnd/String.hpp"

#include <array>
#include <vector>

namespace dgpyramid {

/// The Gaussian density exp(−x² / 2v) / √(2πv), single precision.
float normalDistribution(float x, float variance);

/// The parameters of one pass: offset vectors (d, 0) or (0, d) and pair weights.
struct PassParameters {
    std::array<cg::Point, 4> offsets {}; ///< narrow: d0…d3; downsampling: d1…d3 in 0…2
    std::array<float, 4> weights {};     ///< narrow: S0…S3; downsampling: W0…W3
};
PassParameters narrowBlurParameters(bool horizontal, float variance);
PassParameters downsampleBlurParameters(bool horizontal, float variance);

/// One pass of a plan.
struct Pass {
    enum class Kind { Downsample, Narrow };
    Kind kind = Kind::Narrow;
    bool horizontal = true;
    float variance = 0;   ///< the pass's variance (10.24 for a downsampling pass)
    int halfWidth = 0;    ///< narrow: 7, 5 or 3 (15, 11 or 7 taps)
};
/// The passes of a radius and the final scale factors.
struct Plan {
    std::vector<Pass> passes;
    float scaleX = 1, scaleY = 1;
};
Plan planForRadius(float radius);

} // namespace dgpyramid

class DGGaussianPyramidBlur final : public DGFilter {
    FND_CLASS(DGGaussianPyramidBlur, DGFilter)
    DGGaussianPyramidBlur();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The kernel text (a new string each call).
    static fnd::String kernelSourceCode();
    /// Narrow kernels: 7 pixels either side along the pass (user info: horizontal).
    static cg::Rect blurRegionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);
    /// Downsampling kernel: the double-size input under the destination with
    /// the 6 input pixels either side its outermost taps read.
    static cg::Rect scaleRegionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);

    fnd::Value inputImage;
    fnd::Value inputRadius;
    fnd::Value inputAspectRatio;
};
