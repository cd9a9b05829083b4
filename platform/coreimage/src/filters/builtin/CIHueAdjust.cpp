// CIHueAdjust: the luminance-preserving hue rotation matrix by inputAngle
// (radians), on unpremultiplied colour; range-clamped.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

#include <cmath>

namespace ci::builtin {

// Rotates hue with a 3×3 matrix that is built once per set of arguments instead of once per pixel.
// arguments() turns the angle into three row vectors, and the kernel takes the dot product of each
// row with the colour. isIdentity() reports whole turns, for which the matrix changes nothing.
CI_POINT_KERNEL(
    "CIHueAdjust", "hueAdjust", (Sampler, Vec3, Vec3, Vec3),
    [](const px4* s, const KernelArguments& a) {
        px4 c = kl::unpremultiply(s[0]);
        px4 o = c;
        for (int i = 0; i < 3; ++i) {
            // Argument 0 is the sampler, so row i sits at i + 1. The products read c and write o,
            // because updating c in place would feed the new red into the green and blue rows.
            px4 row = a.vector(size_t(i) + 1);
            o[i] = row[0] * c[0] + row[1] * c[1] + row[2] * c[2];
        }
        // Rotation can leave the input's range: half a turn takes (1, 0, 0) to about (-0.574,
        // 0.426, 0.426), hence the clamp before premultiplying.
        return kl::premultiply(clampToRangeOf(o, c));
    },
    CI_PRESERVES_OPACITY)

class CIHueAdjust final : public UnaryPointFilter {
    FND_CLASS(CIHueAdjust, UnaryPointFilter)
    fnd::Value inputAngle;

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIHueAdjust", "hueAdjust");
        return k;
    }
    std::vector<fnd::Value> arguments() const override
    {
        double h = numberInput("inputAngle", 0), c = std::cos(h), s = std::sin(h);
        // The cosine and the sine coefficients each sum to 0 across a row and the constants sum to
        // 1, so greys map to themselves at any angle. At angle 0 the first row is (1, 0, 0). Keep
        // these sums when editing a coefficient.
        return {
            fnd::Value(Vector::vectorWithXYZ(0.213 + c * 0.787 - s * 0.213,
                0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928)),
            fnd::Value(Vector::vectorWithXYZ(0.213 - c * 0.213 + s * 0.143,
                0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283)),
            fnd::Value(Vector::vectorWithXYZ(0.213 - c * 0.213 - s * 0.787,
                0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072)),
        };
    }
    bool isIdentity() const override
    {
        // std::remainder maps whole turns to 0, so 4 * M_PI counts as well as 0.
        return std::remainder(numberInput("inputAngle", 0), 2 * M_PI) == 0;
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(scalarInputAttributes(
                        kCIAttributeTypeAngle, 0, 0, -M_PI, M_PI, -M_PI, M_PI)),
            fnd::Value("inputAngle"));
    }
};

namespace {
void setupCIHueAdjust(fnd::ClassBuilder<CIHueAdjust>& b)
{
    b.member("inputAngle", &CIHueAdjust::inputAngle);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIHueAdjust, "CIHueAdjust", ci::builtin::setupCIHueAdjust)
CI_REGISTER_FILTER(ci::builtin::CIHueAdjust, "CIHueAdjust", "Hue Adjust",
    ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
