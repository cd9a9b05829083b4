// CIGammaAdjust: each unpremultiplied colour channel raised to inputPower
// (sign kept for negative values).

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

#include <cmath>

namespace ci::builtin {

// Applies a power curve to the three colour channels of each pixel and leaves alpha alone. The
// exponent goes from numberInput() through arguments() to the kernel's argument 1, behind the
// sampler at 0. arguments() and isIdentity() both fall back to 1, so an unset power reads as no
// change.
CI_POINT_KERNEL(
    "CIGammaAdjust", "gammaAdjust", (Sampler, Float),
    [](const px4* s, const KernelArguments& a) {
        px4 c = kl::unpremultiply(s[0]);
        float p = a.number(1);
        // std::pow gives NaN for a negative base with a fractional exponent, so the curve is
        // mirrored through zero: at p = 0.5, 0.25 becomes 0.5 and -0.25 becomes -0.5.
        for (int i = 0; i < 3; ++i)
            c[i] = c[i] < 0 ? -std::pow(-c[i], p) : std::pow(c[i], p);
        // No range clamp follows the curve: a channel of 2 at power 2 goes on as 4.
        return kl::premultiply(c);
    },
    CI_PRESERVES_OPACITY)

class CIGammaAdjust final : public UnaryPointFilter {
    FND_CLASS(CIGammaAdjust, UnaryPointFilter)
    fnd::Value inputPower;

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIGammaAdjust", "gammaAdjust");
        return k;
    }
    std::vector<fnd::Value> arguments() const override
    {
        return { fnd::Value(numberInput("inputPower", 1)) };
    }
    bool isIdentity() const override { return numberInput("inputPower", 1) == 1; }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 1, 0, 4, 0.25, 4)),
            fnd::Value("inputPower"));
    }
};

namespace {
void setupCIGammaAdjust(fnd::ClassBuilder<CIGammaAdjust>& b)
{
    b.member("inputPower", &CIGammaAdjust::inputPower);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIGammaAdjust, "CIGammaAdjust", ci::builtin::setupCIGammaAdjust)
CI_REGISTER_FILTER(ci::builtin::CIGammaAdjust, "CIGammaAdjust", "Gamma Adjust",
    ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
