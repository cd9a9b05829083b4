// CITagWithColorSpace: takes the input's values as being in inputColorSpace
// (converted to the working space where they meet the graph).

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

// Attaches a colour space to an image by passing it to imageByTaggingWithColorSpace(). The filter
// runs no kernel of its own, and without a usable space it passes the image on.
class CITagWithColorSpace final : public ImageOperationFilter {
    FND_CLASS(CITagWithColorSpace, ImageOperationFilter)
    fnd::Value inputColorSpace;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        auto space = inputColorSpace.as<cg::ColorSpace>();
        // A missing space, or a value of another class, is not an error: the image keeps the
        // interpretation it came with.
        return space ? image->imageByTaggingWithColorSpace(space) : image;
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // No default is published for this input, which agrees with operate() having no fallback
        // space.
        d.setObject(
            fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("CGColorSpace") } })),
            fnd::Value("inputColorSpace"));
    }
};

namespace {
void setupCITagWithColorSpace(fnd::ClassBuilder<CITagWithColorSpace>& b)
{
    b.member("inputColorSpace", &CITagWithColorSpace::inputColorSpace);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CITagWithColorSpace, "CITagWithColorSpace", ci::builtin::setupCITagWithColorSpace)
CI_REGISTER_FILTER(ci::builtin::CITagWithColorSpace, "CITagWithColorSpace", "Tag With Color Space",
    ci::kCICategoryColorEffect, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryBuiltIn)
