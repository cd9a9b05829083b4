// CIColorControls: saturation about the Rec. 709 luma, then brightness (added),
// then contrast about 0.5, on unpremultiplied colour; range-clamped.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Adjusts saturation, brightness and contrast in one pass over each pixel. The filter class reads
// the three numbers, hands them to the kernel after the image sampler, and reports when they would
// leave the image as it is. Unset inputs fall back to the neutral values 1, 0 and 1.
CI_POINT_KERNEL(
    "CIColorControls", "colorControls", (Sampler, Float, Float, Float),
    [](const px4* s, const KernelArguments& a) {
        px4 c = kl::unpremultiply(s[0]);
        float sat = a.number(1), bright = a.number(2), contrast = a.number(3);
        float y = luma(c);
        px4 o = c;
        // The loop stops before alpha, which o already carries from c. Example: luma 0.4,
        // component 0.6, saturation 0.5, brightness 0.1 and contrast 2 give 0.5 after saturation,
        // 0.6 after brightness, and (0.6 - 0.5) · 2 + 0.5 = 0.7.
        for (int i = 0; i < 3; ++i)
            o[i] = ((y + (c[i] - y) * sat) + bright - 0.5f) * contrast + 0.5f;
        return kl::premultiply(clampToRangeOf(o, c));
    },
    CI_PRESERVES_OPACITY)

class CIColorControls final : public UnaryPointFilter {
    FND_CLASS(CIColorControls, UnaryPointFilter)
    fnd::Value inputSaturation, inputBrightness, inputContrast;

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        // Looked up on first use and then shared by the instances of this filter.
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIColorControls", "colorControls");
        return k;
    }
    std::vector<fnd::Value> arguments() const override
    {
        // The order must match the kernel's a.number(1), a.number(2) and a.number(3); index 0
        // belongs to the sampler.
        return { fnd::Value(numberInput("inputSaturation", 1)),
            fnd::Value(numberInput("inputBrightness", 0)),
            fnd::Value(numberInput("inputContrast", 1)) };
    }
    bool isIdentity() const override
    {
        // At these values the formula collapses to the component itself: y + (c - y), then minus
        // and plus 0.5. The fallbacks must stay equal to those in arguments().
        return numberInput("inputSaturation", 1) == 1 && numberInput("inputBrightness", 0) == 0
            && numberInput("inputContrast", 1) == 1;
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 1, 0, 2, 0, 2)),
            fnd::Value("inputSaturation"));
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 0, 0, -1, 1, -1, 1)),
            fnd::Value("inputBrightness"));
        // The limits from 0.25 to 4 are only described here; arguments() itself applies none of
        // them.
        d.setObject(
            fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 1, 0.25, 4, 0.25, 4)),
            fnd::Value("inputContrast"));
    }
};

namespace {
void setupCIColorControls(fnd::ClassBuilder<CIColorControls>& b)
{
    b.member("inputSaturation", &CIColorControls::inputSaturation);
    b.member("inputBrightness", &CIColorControls::inputBrightness);
    b.member("inputContrast", &CIColorControls::inputContrast);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CIColorControls, "CIColorControls", ci::builtin::setupCIColorControls)
CI_REGISTER_FILTER(ci::builtin::CIColorControls, "CIColorControls", "Color Controls",
    ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
