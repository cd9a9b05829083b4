// CICrop: the image's extent ∩ inputRectangle (a Vector x, y, w, h; default infinite).

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

// Limits an image to a rectangle given as a four-number vector. operate() checks the vector's
// shape before turning it into a rectangle, and passes the image through when there is nothing
// usable to crop by.
class CICrop final : public ImageOperationFilter {
    FND_CLASS(CICrop, ImageOperationFilter)
    fnd::Value inputRectangle;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        auto v = inputRectangle.as<Vector>();
        // A vector of any other length cannot be read as x, y, w, h, so it counts as no crop, not
        // as an empty one.
        if (!v || v->count() != 4)
            return image;
        return image->imageByCroppingToRect(v->CGRectValue());
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // The infinite rectangle serves as default and identity alike, since intersecting with it
        // removes nothing.
        auto def = Vector::vectorWithRect(kRectInfinite);
        d.setObject(fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("CIVector") },
                        { kCIAttributeType, fnd::Value(kCIAttributeTypeRectangle) },
                        { kCIAttributeDefault, fnd::Value(def) },
                        { kCIAttributeIdentity, fnd::Value(def) } })),
            fnd::Value("inputRectangle"));
    }
};

namespace {
void setupCICrop(fnd::ClassBuilder<CICrop>& b)
{
    b.member("inputRectangle", &CICrop::inputRectangle);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CICrop, "CICrop", ci::builtin::setupCICrop)
CI_REGISTER_FILTER(ci::builtin::CICrop, "CICrop", "Crop", ci::kCICategoryGeometryAdjustment,
    ci::kCICategoryVideo, ci::kCICategoryStillImage, ci::kCICategoryBuiltIn)
