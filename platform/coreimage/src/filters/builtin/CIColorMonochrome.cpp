// CIColorMonochrome: the colour's luma times inputColor, mixed with the
// original by inputIntensity, on unpremultiplied colour; range-clamped.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Tints each pixel by its own brightness. arguments() packs a colour and an intensity, and the
// kernel reads them back at indices 1 and 2, since index 0 is the sampled image; the order in the
// two places must agree. kernel() finds the routine by the same pair of names it is registered
// under here, so a rename has to touch both. An intensity of 0 leaves the pixel as it was, which
// isIdentity() reports.
CI_POINT_KERNEL(
    "CIColorMonochrome", "colorMonochrome", (Sampler, Color, Float),
    [](const px4* s, const KernelArguments& a) {
        px4 c = kl::unpremultiply(s[0]);
        px4 tint = a.vector(1);
        // The mix is linear in t: with y = 0.5, a tint channel of 0.6, an original channel of 0.8
        // and t = 0.5, the result is 0.8 + (0.3 - 0.8) · 0.5 = 0.55.
        float y = luma(c), t = a.number(2);
        px4 o = c;
        for (int i = 0; i < 3; ++i)
            o[i] = c[i] + (y * tint[i] - c[i]) * t;
        // o began as a copy of c and the loop stops at channel 2, so the alpha used to premultiply
        // is the original one.
        return kl::premultiply(clampToRangeOf(o, c));
    },
    CI_PRESERVES_OPACITY)

class CIColorMonochrome final : public UnaryPointFilter {
    FND_CLASS(CIColorMonochrome, UnaryPointFilter)
    fnd::Value inputColor, inputIntensity;

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIColorMonochrome", "colorMonochrome");
        return k;
    }
    std::vector<fnd::Value> arguments() const override
    {
        // An unset value, or one that is not a Color, gives null here and falls back to the same
        // brown that addAttributes() publishes; change both together.
        auto color = inputColor.as<Color>();
        return { fnd::Value(color ? color : Color::colorWithRed(0.6, 0.45, 0.3, 1)),
            fnd::Value(numberInput("inputIntensity", 1)) };
    }
    bool isIdentity() const override { return numberInput("inputIntensity", 1) == 0; }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(
            fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("CIColor") },
                { kCIAttributeType, fnd::Value(kCIAttributeTypeOpaqueColor) },
                { kCIAttributeDefault, fnd::Value(Color::colorWithRed(0.6, 0.45, 0.3, 1)) } })),
            fnd::Value("inputColor"));
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 0, 0, 1, 0, 1)),
            fnd::Value("inputIntensity"));
    }
};

namespace {
void setupCIColorMonochrome(fnd::ClassBuilder<CIColorMonochrome>& b)
{
    b.member("inputColor", &CIColorMonochrome::inputColor);
    b.member("inputIntensity", &CIColorMonochrome::inputIntensity);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CIColorMonochrome, "CIColorMonochrome", ci::builtin::setupCIColorMonochrome)
CI_REGISTER_FILTER(ci::builtin::CIColorMonochrome, "CIColorMonochrome", "Color Monochrome",
    ci::kCICategoryColorEffect, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
