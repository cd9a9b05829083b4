#pragma once
// The family bases of the built-in filters. A filter file holds only its
// kernel, its attributes and its registration; the sampler, the apply
// definition and the identity short-cut live here.
//   UnaryPointFilter: one image ("inputImage") through one point kernel over
//   the image's definition; the kernel's other arguments come from the filter.
//   CompositeFilter: "inputImage" over "inputBackgroundImage" through a
//   two-sampler point kernel, over the union of both definitions.
// The colour helpers the maths note fixes (luma weights, range clamp) are
// those of ci/KernelColor.hpp.
// Threads: as every filter, one thread at a time per instance.

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"

namespace ci::builtin {

/// Rec. 709 luma and the range clamp (ci/KernelColor.hpp).
inline float luma(px4 c) noexcept { return kl::luma709(c); }
using kl::clampToRangeOf;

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
