// CIAffineClamp: edge pixels extended without end, then inputTransform
// (an affine NSValue or AffineTransform; default the identity). Infinite extent.

#include "fnd/AffineTransform.hpp"
#include "fnd/BoxedValue.hpp"
#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

/// The affine record held by `v` (an affine NSValue or an AffineTransform), else the identity.
inline cg::AffineTransform affineOfValueForFilter(const fnd::Value& v)
{
    // A BoxedValue can hold other kinds of record, so its type label is checked before the affine
    // is read out.
    if (auto boxed = v.as<fnd::BoxedValue>();
        boxed && boxed->objCType() == fnd::BoxedValue::kAffineLabel)
        return boxed->affineValue();
    if (auto t = v.as<fnd::AffineTransform>())
        return t->transformStruct();
    return {};
}

// Clamps first and transforms second. An image that cannot be clamped yields null, and an unset or
// unsuitable inputTransform counts as the identity.
class CIAffineClamp final : public ImageOperationFilter {
    FND_CLASS(CIAffineClamp, ImageOperationFilter)
    fnd::Value inputTransform;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        // The order matters: clamping after a rotation would extend the edges of the rotated
        // image's bounds instead of the edges of the source.
        auto clamped = image->imageByClampingToExtent();
        cg::AffineTransform t = affineOfValueForFilter(inputTransform);
        // Null has to be caught before the transform call dereferences it; an identity transform
        // returns the clamped image without a further step.
        return !clamped || fnd::affineIsIdentity(t) ? clamped
                                                    : clamped->imageByApplyingTransform(t);
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // The advertised default and identity are both the default-constructed transform, the same
        // value affineOfValueForFilter falls back to. Change them together.
        d.setObject(
            fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("NSValue") },
                { kCIAttributeDefault, fnd::Value(fnd::BoxedValue::valueWithAffine({})) },
                { kCIAttributeIdentity, fnd::Value(fnd::BoxedValue::valueWithAffine({})) } })),
            fnd::Value("inputTransform"));
    }
};

namespace {
void setupCIAffineClamp(fnd::ClassBuilder<CIAffineClamp>& b)
{
    b.member("inputTransform", &CIAffineClamp::inputTransform);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIAffineClamp, "CIAffineClamp", ci::builtin::setupCIAffineClamp)
CI_REGISTER_FILTER(ci::builtin::CIAffineClamp, "CIAffineClamp", "Affine Clamp",
    ci::kCICategoryGeometryAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryBuiltIn)
