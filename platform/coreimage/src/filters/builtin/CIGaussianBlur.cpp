// CIGaussianBlur: the evaluator's separable Gaussian of σ = inputRadius
// pixels; the extent grows by ⌈3σ⌉. Radius 0 returns the input.

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

// Blurs an image by a radius that is used directly as the Gaussian's sigma. The convolution itself
// belongs to imageByGaussianBlur(); operate() only picks the sigma and decides whether there is
// work to do.
class CIGaussianBlur final : public ImageOperationFilter {
    FND_CLASS(CIGaussianBlur, ImageOperationFilter)
    fnd::Value inputRadius;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        double sigma = numberInput(kCIInputRadiusKey, 10);
        // Negative radii are treated like 0, so the blur is not asked for a Gaussian of zero or
        // negative width.
        if (sigma <= 0)
            return image;
        return image->imageByGaussianBlur(sigma);
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // The leading 10 repeats the fallback in operate(); keep the two equal, or the published
        // default and the actual one drift apart.
        d.setObject(
            fnd::Value(scalarInputAttributes(kCIAttributeTypeDistance, 10, 0, 0, 1000, 0, 100)),
            fnd::Value(kCIInputRadiusKey));
    }
};

namespace {
void setupCIGaussianBlur(fnd::ClassBuilder<CIGaussianBlur>& b)
{
    b.member("inputRadius", &CIGaussianBlur::inputRadius);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CIGaussianBlur, "CIGaussianBlur", ci::builtin::setupCIGaussianBlur)
CI_REGISTER_FILTER(ci::builtin::CIGaussianBlur, "CIGaussianBlur", "Gaussian Blur",
    ci::kCICategoryBlur, ci::kCICategoryVideo, ci::kCICategoryStillImage, ci::kCICategoryBuiltIn)
