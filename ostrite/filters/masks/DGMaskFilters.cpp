// The gradient, tone mask and composite filters: inputs, attributes, kernel
// set-up (the selective gradient's from the engine bundle), their graphs and
// registrations.

#include "ostrite/filters/masks/DGMaskFilters.hpp"

#include "ci/Color.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace {

// Turns the filters' loosely typed inputs into samplers, points and floats, and applies a kernel
// from a slot belonging to the class. Each constructor fills its slot, and each `outputImage`
// returns null when an image or point it needs is missing. Most filters compile a one-kernel
// declaration written here, while the selective gradient compiles four kernels from a bundle
// resource and picks one by its radius and sample point. Library names, kernel names and argument
// order must agree with the registrations in DGMaskKernels.cpp, which hold the per-pixel code. The
// filters are registered by static initialisers at the end.
constexpr const char* kGaussianPenText
    = "kernel vec4 gaussianPen(vec2 center, __color inner, __color outer, float invRadius, float invSoftness) {}\n";
constexpr const char* kHighlightsText = "kernel vec4 highlights(sampler src) {}\n";
constexpr const char* kMidtonesText = "kernel vec4 midtones(sampler src) {}\n";
constexpr const char* kShadowsText = "kernel vec4 shadows(sampler src) {}\n";
constexpr const char* kImageCompositeText = "kernel vec4 image_composite(sampler src, sampler dst, float opacity) {}\n";
// 1,048,576 bytes; a file of exactly this length is still accepted.
constexpr size_t kPenResourceLimit = 1 << 20;

// The "GaussianPen" kernel file of the engine's own bundle (empty when missing or too large).
std::string gaussianPenResource()
{
    auto bundle = Ostrite::bundle();
    if (!bundle) {
        fnd::log("DGSelectiveRadialGradient: the engine bundle is missing");
        return {};
    }
    const fnd::String path = bundle->pathForResource("GaussianPen", "cikernel");
    // An empty path becomes null data, so a resource that is not found and one that cannot be read
    // share the failure branch below.
    auto data = path.isEmpty() ? nullptr : fnd::Data::dataWithContentsOfFile(path);
    if (!data || data->length() > kPenResourceLimit) {
        fnd::log("DGSelectiveRadialGradient: the GaussianPen kernel file cannot be read");
        return {};
    }
    // The length is passed explicitly because raw file bytes need not end in a zero. The string
    // holds its own copy, so it outlives `data`.
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

fnd::Value maskVector(cg::Point p) { return fnd::Value(ci::Vector::vectorWithXY(p.x, p.y)); }

fnd::Value maskPositionAttributes(double x, double y)
{
    auto d = DGInputAttributes({ .type = ci::kCIAttributeTypePosition });
    d->setObject(fnd::Value(ci::Vector::vectorWithXY(x, y)), fnd::Value(ci::kCIAttributeDefault));
    return fnd::Value(d);
}

// Gives an opaque grey as the default colour: 1 is white, used for the inner colour, and 0 is
// black, used for the outer one.
fnd::Value maskColourAttributes(double grey)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(ci::Color::colorWithRed(grey, grey, grey, 1)), fnd::Value(ci::kCIAttributeDefault));
    return fnd::Value(d);
}

// Class attributes of a radial gradient: display name, categories and one entry per input.
fnd::Ref<fnd::Dictionary> gradientClassAttributes(std::string_view displayName, fnd::Ref<fnd::Array> categories,
    double softness, bool selective)
{
    auto d = DGClassAttributes(displayName, std::move(categories));
    d->setObject(maskPositionAttributes(0, 0), fnd::Value("inputCenter"));
    if (selective) {
        // The default (−1, −1) is the value that `samplePoint` reads as unset, so the colour limit
        // stays off until a caller picks a point.
        d->setObject(maskPositionAttributes(-1, -1), fnd::Value("inputSamplePoint"));
        d->setObject(fnd::Value(DGInputAttributes({ .identity = 0, .def = 1, .min = 0, .max = 20 })),
            fnd::Value("inputSensitivity"));
    }
    d->setObject(fnd::Value(DGInputAttributes({ .identity = 0, .def = 10, .min = 0, .max = 1000 })),
        fnd::Value("inputRadius"));
    // The softness default is the one numeric default that differs between the two gradients,
    // hence the parameter.
    d->setObject(fnd::Value(DGInputAttributes({ .identity = 0, .def = softness, .min = 0, .max = 1 })),
        fnd::Value("inputSoftness"));
    d->setObject(maskColourAttributes(1), fnd::Value("inputColor0"));
    d->setObject(maskColourAttributes(0), fnd::Value("inputColor1"));
    return d;
}

// Shared graph of the three tone masks, which differ only in the slot passed in. Nearest sampling
// keeps neighbouring pixels from blending into the level that is measured, and the result covers
// the image's own extent.
fnd::Ref<ci::Image> toneMask(const fnd::Value& input, DGKernelSlot& slot)
{
    auto image = DGImageValue(input);
    if (!image)
        return nullptr;
    auto sampler = DGSampler(image,
        { .filter = ci::SamplerFilter::Nearest, .definition = ci::FilterShape::shapeWithRect(image->extent()) });
    return DGApply(slot.kernel(0), { fnd::Value(sampler) }, { .definition = sampler->definition() });
}

// Narrows to single precision before boxing, matching the float arguments of the kernels.
fnd::Value maskNumber(const fnd::Value& v) { return fnd::Value(float(DGNumber(v))); }

// 1/x for the pen kernels; a radius or softness of 0 passes the largest finite
// float (a hard edge), since kernel arguments must be finite.
fnd::Value maskReciprocal(float x)
{
    // A softness of 0.25 passes 4. Besides 0, a value so small that its reciprocal overflows a
    // float also ends up at the largest finite one.
    const float r = 1 / x;
    return fnd::Value(std::isfinite(r) ? r : std::numeric_limits<float>::max());
}

// The names bound here must match the keys set in `gradientClassAttributes`, which carry the
// defaults and ranges of the same inputs.
void setupDGGaussianRadialGradient(fnd::ClassBuilder<DGGaussianRadialGradient>& b)
{
    using F = DGGaussianRadialGradient;
    b.member("inputCenter", &F::inputCenter);
    b.member("inputColor0", &F::inputColor0);
    b.member("inputColor1", &F::inputColor1);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputSoftness", &F::inputSoftness);
}

void setupDGSelectiveRadialGradient(fnd::ClassBuilder<DGSelectiveRadialGradient>& b)
{
    using F = DGSelectiveRadialGradient;
    b.member("inputImage", &F::inputImage);
    b.member("inputCenter", &F::inputCenter);
    b.member("inputSamplePoint", &F::inputSamplePoint);
    b.member("inputColor0", &F::inputColor0);
    b.member("inputColor1", &F::inputColor1);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputSoftness", &F::inputSoftness);
    b.member("inputSensitivity", &F::inputSensitivity);
}

// Works for any class with an `inputImage` field; the three tone masks share it.
template <class T> void setupToneMask(fnd::ClassBuilder<T>& b) { b.member("inputImage", &T::inputImage); }

void setupDGImageCompositeFilter(fnd::ClassBuilder<DGImageCompositeFilter>& b)
{
    using F = DGImageCompositeFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputOpacity", &F::inputOpacity);
    b.member("inputBackgroundImage", &F::inputBackgroundImage);
}

} // namespace

// ---- DGGaussianRadialGradient ----

DGGaussianRadialGradient::DGGaussianRadialGradient()
{
    DGClassKernelSlot<DGGaussianRadialGradient>().fill([] { return DGCompileKernels(kGaussianPenText, "DGGaussianRadialGradient", 1); });
}

// Rounding the origin down can move the square left by almost a pixel, and the extra 1 on the side
// makes up for it. With cx = 10.7 and r = 2.5 the square runs from 8 to 14 and covers the disc's
// right edge at 13.2; a side of 5 would stop at 13.
cg::Rect DGGaussianRadialGradient::domainFor(cg::Point c, float r)
{
    return fnd::makeRect(std::floor(c.x - double(r)), std::floor(c.y - double(r)), std::ceil(2 * double(r)) + 1,
        std::ceil(2 * double(r)) + 1);
}

fnd::Ref<ci::Image> DGGaussianRadialGradient::outputImage() const
{
    // The NAN fallback makes a missing radius fail the finite test below, so it gives no image
    // instead of a disc of radius 0.
    const float r = float(DGNumber(inputRadius, NAN)), s = float(DGNumber(inputSoftness));
    const auto c = DGPointValue(inputCenter);
    // A radius of 0 is allowed and gives a domain one pixel wide.
    if (!c || !std::isfinite(r) || r < 0)
        return nullptr;
    // The kernel takes no sampler, so this rectangle is what bounds the generated image.
    return DGApply(DGClassKernelSlot<DGGaussianRadialGradient>().kernel(0),
        { maskVector(*c), inputColor0, inputColor1, maskReciprocal(r), maskReciprocal(s) },
        { .definition = ci::FilterShape::shapeWithRect(domainFor(*c, r)) });
}

// ---- DGSelectiveRadialGradient ----

DGSelectiveRadialGradient::DGSelectiveRadialGradient()
{
    // Without the resource text the slot receives an empty kernel set. `outputImage` tests
    // `isFilled` before it asks for a kernel.
    DGClassKernelSlot<DGSelectiveRadialGradient>().fill([] {
        const std::string text = gaussianPenResource();
        return text.empty() ? DGKernelSlot::Kernels {} : DGCompileKernels(text, "DGSelectiveRadialGradient", 4);
    });
}

// Rounds the radius half up and always gives an odd side: r = 2.4 gives 5 and r = 2.5 gives 7.
// This differs from the generator's formula, so the two are not interchangeable.
cg::Rect DGSelectiveRadialGradient::domainFor(cg::Point c, float r)
{
    const double side = 2 * std::floor(double(r) + 0.5) + 1;
    return fnd::makeRect(std::floor(c.x - double(r)), std::floor(c.y - double(r)), side, side);
}

// A kernel that compares pixels with a sample reads that point however far it lies from the tile
// being drawn, so the point must be part of the requested region. The square is centred on it to
// leave room for interpolation: (50, 60) adds x from 49 to 51 and y from 59 to 61.
cg::Rect DGSelectiveRadialGradient::regionOf(const cg::Rect& dest, const std::optional<cg::Point>& point)
{
    return point ? DGRectUnion(dest, fnd::makeRect(point->x - 1, point->y - 1, 2, 2)) : dest;
}

// One coordinate of −1 is enough, so (−1, 40) is unset too. The comparison is exact, and −0.5 is
// an ordinary coordinate.
std::optional<cg::Point> DGSelectiveRadialGradient::samplePoint() const
{
    auto p = DGPointValue(inputSamplePoint);
    if (!p || p->x == -1 || p->y == -1)
        return std::nullopt;
    return p;
}

// Chooses between three kernels. A positive radius with a sample point draws the disc weighted by
// colour likeness, and a positive radius alone draws the disc weighted by the image's alpha. Any
// other radius, negative ones included, gives the similarity mask.
fnd::Ref<ci::Image> DGSelectiveRadialGradient::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const auto c = DGPointValue(inputCenter);
    const float r = float(DGNumber(inputRadius)), s = float(DGNumber(inputSoftness));
    // The centre is required in every mode, even when a sample point will serve as the seed.
    if (!image || !c || !DGClassKernelSlot<DGSelectiveRadialGradient>().isFilled())
        return nullptr;
    auto sampler = DGSampler(image);
    const auto point = samplePoint();
    const fnd::Value sensitivity = maskNumber(inputSensitivity);
    if (r > 0) {
        auto square = ci::FilterShape::shapeWithRect(domainFor(*c, r));
        if (point) {
            // The indices 1, 2 and 3 used in this method depend on the order of the kernels in the
            // resource: alpha-weighted pen, sample pen, similarity mask. Reordering that file
            // would pair these argument lists with the wrong kernels.
            auto kernel = DGClassKernelSlot<DGSelectiveRadialGradient>().kernel(2);
            // The kernel belongs to the class while the point belongs to this instance, so the
            // selector is set again before each apply. It captures the point by value and does not
            // refer back to the filter.
            ci::setROISelector(*kernel, ci::ROISelectorWithoutUserInfo([point](int, const cg::Rect& d) {
                return DGSelectiveRadialGradient::regionOf(d, point);
            }));
            return DGApply(kernel,
                { fnd::Value(sampler), maskVector(*c), maskVector(*point), inputColor0, inputColor1,
                    maskReciprocal(r), maskReciprocal(s), sensitivity },
                { .definition = square });
        }
        // This kernel reads the image only at the pixel being drawn, so no region selector is set
        // for it.
        return DGApply(DGClassKernelSlot<DGSelectiveRadialGradient>().kernel(1),
            { fnd::Value(sampler), maskVector(*c), inputColor0, inputColor1, maskReciprocal(r), maskReciprocal(s),
                sensitivity },
            { .definition = square });
    }
    // The similarity mask reads its seed: the region holds it whichever point it is.
    const cg::Point seed = point.value_or(*c);
    auto kernel = DGClassKernelSlot<DGSelectiveRadialGradient>().kernel(3);
    ci::setROISelector(*kernel, ci::ROISelectorWithoutUserInfo([seed](int, const cg::Rect& d) {
        return DGSelectiveRadialGradient::regionOf(d, seed);
    }));
    // No domain is passed, since without a radius there is no square to limit the mask to.
    return DGApply(kernel, { fnd::Value(sampler), maskVector(seed), inputColor0, inputColor1, sensitivity }, {});
}

// ---- Tone masks ----

DGCreateHighlightMask::DGCreateHighlightMask()
{
    // Each tone mask compiles under its own class name, which is also the library name its kernel
    // is registered with.
    DGClassKernelSlot<DGCreateHighlightMask>().fill([] { return DGCompileKernels(kHighlightsText, "DGCreateHighlightMask", 1); });
}
fnd::Ref<ci::Image> DGCreateHighlightMask::outputImage() const { return toneMask(inputImage, DGClassKernelSlot<DGCreateHighlightMask>()); }

DGCreateMidtoneMask::DGCreateMidtoneMask()
{
    DGClassKernelSlot<DGCreateMidtoneMask>().fill([] { return DGCompileKernels(kMidtonesText, "DGCreateMidtoneMask", 1); });
}
fnd::Ref<ci::Image> DGCreateMidtoneMask::outputImage() const { return toneMask(inputImage, DGClassKernelSlot<DGCreateMidtoneMask>()); }

DGCreateShadowMask::DGCreateShadowMask()
{
    DGClassKernelSlot<DGCreateShadowMask>().fill([] { return DGCompileKernels(kShadowsText, "DGCreateShadowMask", 1); });
}
fnd::Ref<ci::Image> DGCreateShadowMask::outputImage() const { return toneMask(inputImage, DGClassKernelSlot<DGCreateShadowMask>()); }

// ---- DGImageCompositeFilter ----

DGImageCompositeFilter::DGImageCompositeFilter()
{
    DGClassKernelSlot<DGImageCompositeFilter>().fill([] { return DGCompileKernels(kImageCompositeText, "DGImageCompositeFilter", 1); });
}

// Both samplers are built before either is tested, so a missing source and a missing background
// take the same exit.
fnd::Ref<ci::Image> DGImageCompositeFilter::outputImage() const
{
    auto source = DGSampler(DGImageValue(inputImage));
    auto background = DGSampler(DGImageValue(inputBackgroundImage));
    if (!source || !background)
        return nullptr;
    // The union keeps the parts of either image that lie outside the other within the result's
    // domain.
    return DGApply(DGClassKernelSlot<DGImageCompositeFilter>().kernel(0),
        { fnd::Value(source), fnd::Value(background), maskNumber(inputOpacity) },
        { .definition = source->definition()->unionWith(*background->definition()) });
}

// Adds no descriptions for its inputs; the dictionary is empty.
fnd::Ref<fnd::Dictionary> DGImageCompositeFilter::customAttributes() const { return fnd::Dictionary::create(); }

// Ties each class to the set-up function that names its inputs; a new input needs a field, a
// `member` line and, for the gradients, an attribute entry.
FND_DEFINE_CLASS(DGGaussianRadialGradient, setupDGGaussianRadialGradient)
FND_DEFINE_CLASS(DGSelectiveRadialGradient, setupDGSelectiveRadialGradient)
FND_DEFINE_CLASS(DGCreateHighlightMask, setupToneMask<DGCreateHighlightMask>)
FND_DEFINE_CLASS(DGCreateMidtoneMask, setupToneMask<DGCreateMidtoneMask>)
FND_DEFINE_CLASS(DGCreateShadowMask, setupToneMask<DGCreateShadowMask>)
FND_DEFINE_CLASS(DGImageCompositeFilter, setupDGImageCompositeFilter)

namespace {
// The constant exists so that its initialiser runs both registrations at start-up. They call
// `DGRegisterFilter` directly in order to pass a class dictionary that already holds the input
// entries. The numbers 0.25 and 0.5 are the softness defaults, and the last flag adds the sample
// point and sensitivity entries.
const bool kGradientsRegistered = [] {
    DGRegisterFilter("DGGaussianRadialGradient", "DGGaussianRadialGradient",
        ci::filterConstructor<DGGaussianRadialGradient>(),
        gradientClassAttributes("Gaussian Radial Gradient",
            DGCategories({ ci::kCICategoryGenerator, ci::kCICategoryVideo, ci::kCICategoryStillImage }), 0.25, false));
    DGRegisterFilter("DGSelectiveRadialGradient", "DGSelectiveRadialGradient",
        ci::filterConstructor<DGSelectiveRadialGradient>(),
        gradientClassAttributes("Selective Radial Gradient", DGCategories({ ci::kCICategoryStillImage }), 0.5, true));
    return true;
}();
} // namespace

DG_REGISTER_FILTER(DGCreateHighlightMask, "DGCreateHighlightMask", "DGCreateHighlightMask", "Create Highlight Mask",
    DGStandardCategories())
DG_REGISTER_FILTER(DGCreateMidtoneMask, "DGCreateMidtoneMask", "DGCreateMidtoneMask", "Create Midtone Mask",
    DGStandardCategories())
DG_REGISTER_FILTER(DGCreateShadowMask, "DGCreateShadowMask", "DGCreateShadowMask", "Create Shadow Mask",
    DGStandardCategories())
DG_REGISTER_FILTER(DGImageCompositeFilter, kDGFilter_ImageComposite, "DGImageCompositeFilter", "Image Composite",
    DGStandardCategories())
