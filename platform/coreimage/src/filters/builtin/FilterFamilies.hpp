#pragma once
// The family bases of the built-in filters. A filter file holds only its
// kernel, its attributes and its registration; the sampler, the apply
// definition and the identity short-cut live here.
//   UnaryPointFilter: one image ("inputImage") through one point kernel over
//   the image's definition; the kernel's other arguments come from the filter.
//   CompositeFilter: "inputImage" over "inputBackgroundImage" through a
//   two-sampler point kernel, over the union of both definitions.
// Also the colour helpers the maths note fixes (luma weights, range clamp).
// Threads: as every filter, one thread at a time per instance.

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"

namespace ci::builtin {

/// Rec. 709 luma weights of linear RGB.
inline constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
inline float luma(px4 c) noexcept { return kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2]; }

/// Clamps the colour channels of `out` to [min(0, lo), max(1, hi)], lo and hi
/// the smallest and largest colour channel of `in`: in-range colours stay in
/// range, extended colours keep their range. Unpremultiplied values.
inline px4 clampToRangeOf(px4 out, px4 in) noexcept
{
    float lo = kl::min(0.0f, kl::min(in[0], kl::min(in[1], in[2])));
    float hi = kl::max(1.0f, kl::max(in[0], kl::max(in[1], in[2])));
    for (int i = 0; i < 3; ++i)
        out[i] = kl::clamp(out[i], lo, hi);
    return out;
}

/// Attribute dictionaries of the common input kinds.
fnd::Ref<fnd::Dictionary> imageInputAttributes();
fnd::Ref<fnd::Dictionary> scalarInputAttributes(std::string_view type, double def, double identity,
    double min, double max, double sliderMin, double sliderMax);

class UnaryPointFilter : public Filter {
    FND_CLASS(UnaryPointFilter, Filter)
    fnd::Ref<Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;

protected:
    /// The kernel (null: no output).
    virtual fnd::Ref<Kernel> kernel() const = 0;
    /// The arguments after the sampler.
    virtual std::vector<fnd::Value> arguments() const = 0;
    /// True when the current inputs leave every pixel as it is.
    virtual bool isIdentity() const { return false; }
    /// The attributes of the filter's own inputs (added to the image's).
    virtual void addAttributes(fnd::Dictionary& attributes) const = 0;
};

class CompositeFilter : public Filter {
    FND_CLASS(CompositeFilter, Filter)
    fnd::Ref<Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputBackgroundImage;

protected:
    /// A kernel of (sampler source, sampler background).
    virtual fnd::Ref<Kernel> kernel() const = 0;
};

} // namespace ci::builtin
