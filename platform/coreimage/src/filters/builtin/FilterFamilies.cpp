// The family bases of the built-in filters.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

#include "fnd/Dictionary.hpp"

namespace {

// Turns the inputs of the two filter families into kernel applications, so that a concrete filter
// supplies just its kernel, arguments and attributes. outputImage reads the input values as
// images, settles the cases that need no kernel, wraps what remains in samplers and passes them to
// Filter::apply with a definition taken from those samplers. customAttributes describes the same
// inputs under the same keys, which Filter uses for defaults and class checks. The class records
// tie those keys to the member fields.
void setupUnaryPointFilter(fnd::ClassBuilder<ci::builtin::UnaryPointFilter>& b)
{
    b.member("inputImage", &ci::builtin::UnaryPointFilter::inputImage);
}

void setupCompositeFilter(fnd::ClassBuilder<ci::builtin::CompositeFilter>& b)
{
    b.member("inputImage", &ci::builtin::CompositeFilter::inputImage);
    b.member("inputBackgroundImage", &ci::builtin::CompositeFilter::inputBackgroundImage);
}

} // namespace

FND_DEFINE_CLASS_NAMED(ci::builtin::UnaryPointFilter, "CIUnaryPointFilter", setupUnaryPointFilter)
FND_DEFINE_CLASS_NAMED(ci::builtin::CompositeFilter, "CICompositeFilter", setupCompositeFilter)

namespace ci::builtin {

fnd::Ref<fnd::Dictionary> imageInputAttributes()
{
    return inputAttributes({ { kCIAttributeClass, fnd::Value("CIImage") } });
}

// `identity` is the value at which the filter changes nothing; it is stored apart from `def`, the
// value setDefaults assigns.
fnd::Ref<fnd::Dictionary> scalarInputAttributes(std::string_view type, double def, double identity,
    double min, double max, double sliderMin, double sliderMax)
{
    return inputAttributes({ { kCIAttributeClass, fnd::Value("NSNumber") },
        { kCIAttributeType, fnd::Value(type) }, { kCIAttributeDefault, fnd::Value(def) },
        { kCIAttributeIdentity, fnd::Value(identity) }, { kCIAttributeMin, fnd::Value(min) },
        { kCIAttributeMax, fnd::Value(max) }, { kCIAttributeSliderMin, fnd::Value(sliderMin) },
        { kCIAttributeSliderMax, fnd::Value(sliderMax) } });
}

fnd::Ref<Image> UnaryPointFilter::outputImage() const
{
    auto image = inputImage.as<Image>();
    if (!image)
        return nullptr;
    // Comes before any sampler or kernel is made, so an identity filter hands back the input image
    // object itself.
    if (isIdentity())
        return image;
    auto sampler = KernelSampler::samplerWithImage(image);
    std::vector<fnd::Value> args { fnd::Value(sampler) };
    // The order must match the kernel's parameters after the sampler: Filter::apply pairs them by
    // position and refuses a different count.
    for (auto& a : arguments())
        args.push_back(std::move(a));
    auto options = fnd::Dictionary::create(
        { { fnd::Value(kCIApplyOptionDefinition), fnd::Value(sampler->definition()) } });
    return apply(kernel(), args, fnd::Value(options));
}

fnd::Ref<fnd::Dictionary> UnaryPointFilter::customAttributes() const
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(imageInputAttributes()), fnd::Value(kCIInputImageKey));
    // Runs after the image entry is set, so a subclass that sets "inputImage" itself replaces the
    // common description.
    addAttributes(*d);
    return d;
}

fnd::Ref<Image> CompositeFilter::outputImage() const
{
    auto image = inputImage.as<Image>();
    auto background = inputBackgroundImage.as<Image>();
    if (!image)
        return nullptr;
    // The two missing inputs differ: without a background the source passes through unchanged,
    // without a source there is no output even if a background is set.
    if (!background)
        return image;
    auto s = KernelSampler::samplerWithImage(image);
    auto b = KernelSampler::samplerWithImage(background);
    // The union keeps pixels that only one image covers: a source over x 0 to 10 and a background
    // over x 5 to 20 give an output over x 0 to 20.
    auto options = fnd::Dictionary::create({ { fnd::Value(kCIApplyOptionDefinition),
        fnd::Value(s->definition()->unionWith(*b->definition())) } });
    return apply(kernel(), { fnd::Value(s), fnd::Value(b) }, fnd::Value(options));
}

fnd::Ref<fnd::Dictionary> CompositeFilter::customAttributes() const
{
    return fnd::Dictionary::create(
        { { fnd::Value(kCIInputImageKey), fnd::Value(imageInputAttributes()) },
            { fnd::Value(kCIInputBackgroundImageKey), fnd::Value(imageInputAttributes()) } });
}

} // namespace ci::builtin
