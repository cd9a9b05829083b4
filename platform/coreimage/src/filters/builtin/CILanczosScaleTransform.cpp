// CILanczosScaleTransform: Lanczos-3 scaling by (inputScale × inputAspectRatio, inputScale).

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

// Resizes an image by an overall scale and a separate horizontal stretch. operate() reads both
// factors, skips the resampling when neither changes anything, and otherwise leaves the filtering
// to imageByLanczosScale().
class CILanczosScaleTransform final : public ImageOperationFilter {
    FND_CLASS(CILanczosScaleTransform, ImageOperationFilter)
    fnd::Value inputScale, inputAspectRatio;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        double scale = numberInput("inputScale", 1), aspect = numberInput("inputAspectRatio", 1);
        // Both factors have to be 1: a scale of 1 with an aspect of 2 still doubles the width.
        if (scale == 1 && aspect == 1)
            return image;
        // The factors are passed separately, not multiplied here. A scale of 0.5 with an aspect of
        // 2 means 1 across and 0.5 down, so the width is kept and the height halved.
        return image->imageByLanczosScale(scale, aspect);
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // The leading 1 here and in the next entry matches the fallbacks in operate().
        d.setObject(
            fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 1, 0, 100, 0.05, 1.5)),
            fnd::Value("inputScale"));
        d.setObject(
            fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 1, 1, 0, 100, 0.05, 2)),
            fnd::Value("inputAspectRatio"));
    }
};

namespace {
void setupCILanczosScaleTransform(fnd::ClassBuilder<CILanczosScaleTransform>& b)
{
    b.member("inputScale", &CILanczosScaleTransform::inputScale);
    b.member("inputAspectRatio", &CILanczosScaleTransform::inputAspectRatio);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CILanczosScaleTransform, "CILanczosScaleTransform",
    ci::builtin::setupCILanczosScaleTransform)
CI_REGISTER_FILTER(ci::builtin::CILanczosScaleTransform, "CILanczosScaleTransform",
    "Lanczos Scale Transform", ci::kCICategoryGeometryAdjustment, ci::kCICategoryVideo,
    ci::kCICategoryStillImage, ci::kCICategoryBuiltIn)
