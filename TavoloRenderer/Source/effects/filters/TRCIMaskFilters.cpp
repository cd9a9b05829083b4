// The vignette and mask filters' inputs, attributes and outputs.

#include "TavoloRenderer/Source/effects/filters/TRCIMaskFilters.hpp"

#include "ci/Color.hpp"
#include "ci/FilterShape.hpp"
#include "ci/Vector.hpp"

#include <cmath>

namespace attrs = tr_ci_attributes;
using namespace tr_ci_kernels;

namespace {

/// Component `i` of a vector input, `fallback` when the vector is missing or shorter.
double component(const fnd::Ref<ci::Vector>& v, size_t i, double fallback)
{
    // The fallback works per component, so a short vector keeps what it has. With a centre holding
    // only x = 40, the vignette gets (40, 150).
    return v && i < v->count() ? v->valueAtIndex(i) : fallback;
}

// The result has exactly two components, whatever the length of the input: missing ones are filled
// in and further ones dropped.
fnd::Ref<ci::Vector> vector2(const fnd::Ref<ci::Vector>& v, double x, double y)
{
    return ci::Vector::vectorWithXY(component(v, 0, x), component(v, 1, y));
}

} // namespace

// Vignette

TRCIFilterVignetting::TRCIFilterVignetting(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kVignetteLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterVignetting::outputImage() const
{
    // An infinite image is accepted here, as the output's domain comes from the sampler's
    // definition and not from a finite rectangle.
    auto image = usableImage("inputImage", true);
    if (!kernel_ || !image)
        return nullptr;
    // These fallbacks repeat the values of setDefaults, so a filter with unset or mistyped inputs
    // draws like one with defaults. Change them together, along with customAttributes.
    auto center = vector2(vectorInput("inputCenter"), 150, 150);
    auto inner = vector2(vectorInput("inputInnerSize"), 0, 0);
    auto radius = vectorInput("inputRadius");
    // The inverse radii once per application; a zero radius is an infinitely steep edge.
    auto inverse = [](double r) { return r != 0 ? std::min(1.0 / std::fabs(r), 1e30) : 1e30; };
    // The default radii 85 and 150 become about 0.01176 and 0.00667. The sign of a radius is
    // ignored, and the cap at 1e30 also catches tiny radii: 1e-40 gives 1e30 instead of 1e40,
    // which a float could not hold.
    auto inverseRadius = ci::Vector::vectorWithXY(inverse(component(radius, 0, 85)), inverse(component(radius, 1, 150)));
    // An infinite or not-a-number drop becomes 1.3 here, before the clamp below limits finite
    // values to a million either way.
    double drop = finiteNumber("inputDrop").value_or(1.3);
    auto color = valueForKey("inputColor").as<ci::Color>();
    fnd::Value colorValue = color ? fnd::Value(color) : fnd::Value(ci::Color::colorWithRed(0, 0, 0, 1));
    auto sampler = ci::KernelSampler::samplerWithImage(image);
    // Arguments are matched by position to multiplyEffect in the vignette text: sampler, centre,
    // inner size, inverse radius, drop, colour.
    return apply(kernel_,
        { fnd::Value(sampler), fnd::Value(center), fnd::Value(inner), fnd::Value(inverseRadius),
            fnd::Value(std::clamp(drop, -1e6, 1e6)), colorValue },
        definitionOption(sampler->definition()));
}

// Each setValue takes and releases the input lock by itself, so a reader on another thread can see
// some defaults set and others not yet. No default is set here for the image, without which
// outputImage is null.
void TRCIFilterVignetting::setDefaults()
{
    setValue(fnd::Value(ci::Vector::vectorWithXY(150, 150)), "inputCenter");
    setValue(fnd::Value(ci::Vector::vectorWithXY(0, 0)), "inputInnerSize");
    setValue(fnd::Value(ci::Vector::vectorWithXY(85, 150)), "inputRadius");
    setValue(fnd::Value(1.3), "inputDrop");
    setValue(fnd::Value(ci::Color::colorWithRed(0, 0, 0, 1)), "inputColor");
    TRCIFilter::setDefaults();
}

// The slider range is only a description for user interfaces; outputImage accepts drops far
// outside 0 to 20.
fnd::Ref<fnd::Dictionary> TRCIFilterVignetting::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputCenter", attrs::object("CIVector", ci::kCIAttributeTypePosition, fnd::Value(ci::Vector::vectorWithXY(150, 150))) },
        { "inputInnerSize", attrs::object("CIVector", ci::kCIAttributeTypeOffset, fnd::Value(ci::Vector::vectorWithXY(0, 0))) },
        { "inputRadius", attrs::object("CIVector", ci::kCIAttributeTypeOffset, fnd::Value(ci::Vector::vectorWithXY(85, 150))) },
        { "inputDrop", attrs::scalar({ .defaultValue = 1.3, .sliderMin = 0, .sliderMax = 20, .className = "NSNumber" }) },
        { "inputColor",
            attrs::object("CIColor", ci::kCIAttributeTypeOpaqueColor, fnd::Value(ci::Color::colorWithRed(0, 0, 0, 1))) } });
}

// These names tie the keys to the fields behind setValue and valueForKey. They must match the
// strings used in outputImage, setDefaults and customAttributes.
void TRCIFilterVignetting::describe(fnd::ClassBuilder<TRCIFilterVignetting>& b)
{
    b.member("inputImage", &TRCIFilterVignetting::inputImage_);
    b.member("inputCenter", &TRCIFilterVignetting::inputCenter_);
    b.member("inputInnerSize", &TRCIFilterVignetting::inputInnerSize_);
    b.member("inputRadius", &TRCIFilterVignetting::inputRadius_);
    b.member("inputDrop", &TRCIFilterVignetting::inputDrop_);
    b.member("inputColor", &TRCIFilterVignetting::inputColor_);
}

// Luminosity map

TRCIFilterLuminosityMap::TRCIFilterLuminosityMap(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kLuminosityLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterLuminosityMap::outputImage() const
{
    auto image = usableImage("inputImage", true);
    if (!kernel_ || !image)
        return nullptr;
    auto first = vectorInput("inputFirst4Buckets");
    auto last = vectorInput("inputLast3Buckets");
    // The defaults are the inner edges of eight equal steps from 0 to 1: 1/8 to 4/8 here and 5/8
    // to 7/8 in the next vector. A missing component takes its own edge, so a last vector of (0.6,
    // 0.7) is completed with 0.875.
    auto first4 = ci::Vector::vectorWithXYZW(component(first, 0, 0.125), component(first, 1, 0.25),
        component(first, 2, 0.375), component(first, 3, 0.5));
    auto last3 = ci::Vector::vectorWithXYZ(component(last, 0, 0.625), component(last, 1, 0.75), component(last, 2, 0.875));
    auto sampler = ci::KernelSampler::samplerWithImage(image);
    // The vector order follows the kernel's first4 and last3 parameters. The image's definition is
    // wrapped as a shape because definitionOption takes a shape, not a rectangle.
    return apply(kernel_, { fnd::Value(sampler), fnd::Value(first4), fnd::Value(last3) },
        definitionOption(ci::FilterShape::shapeWithRect(image->definition())));
}

void TRCIFilterLuminosityMap::setDefaults()
{
    setValue(fnd::Value(8.0), "inputLayerCount");
    setValue(fnd::Value(ci::Vector::vectorWithXYZW(0.125, 0.25, 0.375, 0.5)), "inputFirst4Buckets");
    setValue(fnd::Value(ci::Vector::vectorWithXYZ(0.625, 0.75, 0.875)), "inputLast3Buckets");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIFilterLuminosityMap::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputLayerCount", attrs::scalar({ .defaultValue = 8, .sliderMin = 2, .sliderMax = 12, .className = "NSNumber" }) },
        { "inputFirst4Buckets",
            attrs::object("CIVector", ci::kCIAttributeTypeRectangle, fnd::Value(ci::Vector::vectorWithXYZW(0.125, 0.25, 0.375, 0.5))) },
        { "inputLast3Buckets",
            attrs::object("CIVector", ci::kCIAttributeTypePosition3, fnd::Value(ci::Vector::vectorWithXYZ(0.625, 0.75, 0.875))) } });
}

void TRCIFilterLuminosityMap::describe(fnd::ClassBuilder<TRCIFilterLuminosityMap>& b)
{
    b.member("inputImage", &TRCIFilterLuminosityMap::inputImage_);
    b.member("inputLayerCount", &TRCIFilterLuminosityMap::inputLayerCount_);
    b.member("inputFirst4Buckets", &TRCIFilterLuminosityMap::inputFirst4Buckets_);
    b.member("inputLast3Buckets", &TRCIFilterLuminosityMap::inputLast3Buckets_);
}

// Depixelate

TRCIFilterDepixelate::TRCIFilterDepixelate(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kDepixelateLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterDepixelate::outputImage() const
{
    // Infinite images are refused here, unlike in the other filters of this file, so the extent
    // used as the fallback shape below is finite and not empty.
    auto image = usableImage("inputImage");
    if (!kernel_ || !image)
        return nullptr;
    // The shape is settled before the loop, from the original image. All passes then share one
    // domain, and the blur of later passes cannot enlarge the result.
    auto shape = valueForKey("inputShape").as<ci::FilterShape>();
    if (!shape)
        shape = ci::FilterShape::shapeWithRect(image->extent());
    // The count is truncated and then clamped: 2.7 runs two passes, and a negative count runs none
    // and returns the input image itself. An unset count gives 3, as in setDefaults.
    long iterations = integerInput("inputIterations", 3, 0, kMaxIterations);
    auto blur = fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCISamplerBlur), fnd::Value(2.0) } }));
    // Each pass samples the result of the one before, so three iterations nest three applications.
    // The image test ends the loop when an application yields null, which is then the output.
    for (long i = 0; i < iterations && image; ++i) {
        auto plain = ci::KernelSampler::samplerWithImage(image);
        // The same image is sampled a second time with a blur of 2, giving the kernel a sharp and
        // a softened reading in the order its text declares.
        auto blurred = ci::KernelSampler::samplerWithImage(image, blur);
        image = apply(kernel_, { fnd::Value(plain), fnd::Value(blurred) }, definitionOption(shape));
    }
    return image;
}

void TRCIFilterDepixelate::setDefaults()
{
    setValue(fnd::Value(3), "inputIterations");
    TRCIFilter::setDefaults();
}

// The override leaves out inputShape, which can still be set by key and has an entry in
// customAttributes.
TRCIInputKeyList TRCIFilterDepixelate::inputKeyList() const
{
    return std::make_shared<const std::vector<fnd::String>>(
        std::vector<fnd::String> { fnd::String("inputImage"), fnd::String("inputIterations") });
}

fnd::Ref<fnd::Dictionary> TRCIFilterDepixelate::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputIterations",
            attrs::scalar({ .type = "CIAttributeTypeInteger", .defaultValue = 3, .sliderMin = 1, .sliderMax = 20, .className = "NSNumber" }) },
        { "inputShape", attrs::classOnly("CIFilterShape") } });
}

void TRCIFilterDepixelate::describe(fnd::ClassBuilder<TRCIFilterDepixelate>& b)
{
    b.member("inputImage", &TRCIFilterDepixelate::inputImage_);
    b.member("inputIterations", &TRCIFilterDepixelate::inputIterations_);
    b.member("inputShape", &TRCIFilterDepixelate::inputShape_);
}

// Silhouette

TRCIFilterShadow::TRCIFilterShadow(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kShadowLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterShadow::outputImage() const
{
    auto image = usableImage("inputImage", true);
    if (!kernel_ || !image)
        return nullptr;
    // No definition option is passed, unlike in the other filters here; the sampler is the
    // kernel's one argument.
    return apply(kernel_, { fnd::Value(ci::KernelSampler::samplerWithImage(image)) });
}

fnd::Ref<fnd::Dictionary> TRCIFilterShadow::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() } });
}

void TRCIFilterShadow::describe(fnd::ClassBuilder<TRCIFilterShadow>& b) { b.member("inputImage", &TRCIFilterShadow::inputImage_); }

// Each registration hands over the class's describe function, which makes its input keys known.
// The first three names also appear as filter names in the registration table, so a rename must
// cover both places.
FND_DEFINE_CLASS_NAMED(TRCIFilterVignetting, "TRCIFilterVignetting", &TRCIFilterVignetting::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterLuminosityMap, "TRCIFilterLuminosityMap", &TRCIFilterLuminosityMap::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterDepixelate, "TRCIFilterDepixelate", &TRCIFilterDepixelate::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterShadow, "TRCIFilterShadow", &TRCIFilterShadow::describe)
