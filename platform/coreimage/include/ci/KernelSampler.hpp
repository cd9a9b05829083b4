#pragma once
// KernelSampler: an image as a kernel argument, with its options: filter
// mode (linear, the default, or nearest), wrap mode (black, the default:
// transparent outside the image's extent; or clamp: edge pixels repeated),
// blur (a Gaussian pre-blur of the image with σ = the value in pixels),
// colour space (samples delivered converted into it) and a definition
// override (changes only the reported domain, never the pixels).
// `definition`, `extent` and `size` are in the image's own coordinates.
// Ownership: reference counted; holds its image and colour space.
// Threads: immutable; share freely.

#include "cg/ColorSpace.hpp"
#include "ci/FilterShape.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <string_view>

namespace ci {

/// Sampler option keys and values.
inline constexpr std::string_view kCISamplerFilterMode = "CISamplerFilterMode";
inline constexpr std::string_view kCISamplerFilterLinear = "CISamplerFilterLinear";
inline constexpr std::string_view kCISamplerFilterNearest = "CISamplerFilterNearest";
inline constexpr std::string_view kCISamplerWrapMode = "CISamplerWrapMode";
inline constexpr std::string_view kCISamplerWrapBlack = "CISamplerWrapBlack";
inline constexpr std::string_view kCISamplerWrapClamp = "CISamplerWrapClamp";
/// A number: σ in pixels of the pre-blur.
inline constexpr std::string_view kCISamplerBlur = "CISamplerBlur";
/// A colour space.
inline constexpr std::string_view kCISamplerColorSpace = "CISamplerColorSpace";
/// The definition override uses the apply option's key (a FilterShape or a Vector x, y, w, h).
inline constexpr std::string_view kCISamplerDefinition = "CIApplyOptionDefinition";

class KernelSampler final : public fnd::Object {
    FND_CLASS(KernelSampler, fnd::Object)
    /// A sampler with the default options; null without an image.
    static fnd::Ref<KernelSampler> samplerWithImage(fnd::Ref<Image> image);
    /// A sampler with options: a dictionary of the keys above. Unknown keys
    /// and values of the wrong type are logged and ignored; a negative or
    /// non-finite blur is refused (null).
    static fnd::Ref<KernelSampler> samplerWithImage(
        fnd::Ref<Image> image, const fnd::Value& options);

    /// The domain: the override if given, else the image's definition.
    fnd::Ref<FilterShape> definition() const;
    /// The image's extent.
    cg::Rect extent() const;
    /// The extent's size.
    cg::Size size() const { return extent().size; }

    const fnd::Ref<Image>& image() const noexcept { return image_; }
    SamplerFilter filterMode() const noexcept { return filter_; }
    SamplerWrap wrapMode() const noexcept { return wrap_; }
    double blur() const noexcept { return blur_; }
    const fnd::Ref<cg::ColorSpace>& colorSpace() const noexcept { return space_; }
    /// The argument the evaluator runs (the pre-blurred image when blur > 0).
    Sampler argument() const;

private:
    KernelSampler() = default;
    fnd::Ref<Image> image_;
    fnd::Ref<Image> sampled_; // image_ or its pre-blurred form
    SamplerFilter filter_ = SamplerFilter::Linear;
    SamplerWrap wrap_ = SamplerWrap::Black;
    double blur_ = 0;
    fnd::Ref<cg::ColorSpace> space_;
    fnd::Ref<FilterShape> override_;
};

} // namespace ci
