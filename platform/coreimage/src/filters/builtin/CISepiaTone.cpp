// CISepiaTone: the sepia matrix on unpremultiplied colour, clamped to 1,
// mixed with the original by inputIntensity; range-clamped.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Pulls each pixel towards a brown tone computed from its own colour. The intensity goes through
// arguments() to the kernel's argument 1 and sets how far the pixel moves, with 0 reported by
// isIdentity() as no change.
CI_POINT_KERNEL(
    "CISepiaTone", "sepiaTone", (Sampler, Float),
    [](const px4* s, const KernelArguments& a) {
        static constexpr float m[3][3] = { { 0.393f, 0.769f, 0.189f }, { 0.349f, 0.686f, 0.168f },
            { 0.272f, 0.534f, 0.131f } };
        px4 c = kl::unpremultiply(s[0]);
        float t = a.number(1);
        px4 o = c;
        for (int i = 0; i < 3; ++i) {
            // The limit comes before the mix. White gives 1.351, 1.203 and 0.937, so the first two
            // channels stop at 1; without it, white at half intensity would mix to about 1.18 in
            // red.
            float sepia = kl::min(m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2], 1.0f);
            // Each row reads all of c, so results go to o to keep the later rows on the original
            // colour.
            o[i] = c[i] + (sepia - c[i]) * t;
        }
        return kl::premultiply(clampToRangeOf(o, c));
    },
    CI_PRESERVES_OPACITY)

class CISepiaTone final : public UnaryPointFilter {
    FND_CLASS(CISepiaTone, UnaryPointFilter)
    fnd::Value inputIntensity;

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CISepiaTone", "sepiaTone");
        return k;
    }
    std::vector<fnd::Value> arguments() const override
    {
        return { fnd::Value(numberInput("inputIntensity", 1)) };
    }
    // The fallback of 1 has to match the one in arguments(), so that an unset intensity means full
    // sepia in both.
    bool isIdentity() const override { return numberInput("inputIntensity", 1) == 0; }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 0, 0, 1, 0, 1)),
            fnd::Value("inputIntensity"));
    }
};

namespace {
void setupCISepiaTone(fnd::ClassBuilder<CISepiaTone>& b)
{
    b.member("inputIntensity", &CISepiaTone::inputIntensity);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CISepiaTone, "CISepiaTone", ci::builtin::setupCISepiaTone)
CI_REGISTER_FILTER(ci::builtin::CISepiaTone, "CISepiaTone", "Sepia Tone",
    ci::kCICategoryColorEffect, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
