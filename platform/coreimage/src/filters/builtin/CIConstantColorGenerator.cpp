// CIConstantColorGenerator: an infinite image of inputColor (default opaque black).

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Produces an image from a single colour and takes no input image. outputImage() reads the colour,
// falls back to opaque black, and hands components and colour space to the image factory.
// customAttributes() publishes that same fallback as the default, so the two must be changed
// together.
class CIConstantColorGenerator final : public Filter {
    FND_CLASS(CIConstantColorGenerator, Filter)
    fnd::Value inputColor;

    fnd::Ref<Image> outputImage() const override
    {
        auto c = inputColor.as<Color>();
        // Null covers both an unset input and a value of another class, so the filter still yields
        // an image in either case.
        if (!c)
            c = Color::colorWithRed(0, 0, 0, 1);
        // The components travel with the colour's own space, because the numbers alone do not fix
        // a colour.
        return Image::imageWithColor(float(c->red()), float(c->green()), float(c->blue()),
            float(c->alpha()), c->colorSpace());
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        return fnd::Dictionary::create({ { fnd::Value(kCIInputColorKey),
            fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("CIColor") },
                { kCIAttributeDefault, fnd::Value(Color::colorWithRed(0, 0, 0, 1)) } })) } });
    }
};

namespace {
void setupCIConstantColorGenerator(fnd::ClassBuilder<CIConstantColorGenerator>& b)
{
    b.member("inputColor", &CIConstantColorGenerator::inputColor);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIConstantColorGenerator, "CIConstantColorGenerator",
    ci::builtin::setupCIConstantColorGenerator)
CI_REGISTER_FILTER(ci::builtin::CIConstantColorGenerator, "CIConstantColorGenerator",
    "Constant Color", ci::kCICategoryGenerator, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryBuiltIn)
