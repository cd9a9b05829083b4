// The transition filters' inputs and outputs. Every output is defined over
// the union of the two images' extents.

#include "TavoloRenderer/Source/effects/filters/TRCITransitionFilters.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"

#include <cmath>

namespace attrs = tr_ci_attributes;
using namespace tr_ci_kernels;

namespace {

// Builds the options for apply. Extents covering x 0..100 and 50..150 give a domain of 0..150, so
// pixels covered by just one image are still produced. The optional user info is what the kernel's
// region callback receives.
fnd::Value unionDefinition(const ci::Image& a, const ci::Image& b, fnd::Value userInfo = {})
{
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(ci::FilterShape::shapeWithRect(ci::rectUnion(a.extent(), b.extent()))),
        fnd::Value(ci::kCIApplyOptionDefinition));
    // The key is left out altogether when no user info was given.
    if (userInfo.hasValue())
        options->setObject(userInfo, fnd::Value(ci::kCIApplyOptionUserInfo));
    return fnd::Value(options);
}

} // namespace

TRCIInputKeyList TRCITransitionFilter::inputKeyList() const
{
    // Built once, on the first call, and then shared by all the transitions. It is const because
    // every caller gets the same list.
    static const TRCIInputKeyList keys = std::make_shared<const std::vector<fnd::String>>(
        std::vector<fnd::String> { fnd::String("inputImage"), fnd::String("inputTargetImage"), fnd::String("inputTime") });
    return keys;
}

fnd::Ref<fnd::Dictionary> TRCITransitionFilter::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() }, { "inputTargetImage", attrs::image() },
        { "inputTime", attrs::classOnly("NSNumber") } });
}

// Fills both pointers even when it returns false, so callers must test the result before they
// dereference either image.
bool TRCITransitionFilter::images(fnd::Ref<ci::Image>* source, fnd::Ref<ci::Image>* target) const
{
    *source = usableImage("inputImage");
    *target = usableImage("inputTargetImage");
    return *source && *target;
}

float TRCITransitionFilter::time() const
{
    // A missing or NaN time becomes 0 and infinities become ±1000, so the kernels and the sines
    // below get finite values. Times outside 0..1 are let through.
    float t = floatInput("inputTime", 0);
    return std::isnan(t) ? 0.0f : std::clamp(t, -1000.0f, 1000.0f);
}

void TRCITransitionFilter::describe(fnd::ClassBuilder<TRCITransitionFilter>& b)
{
    b.member("inputImage", &TRCITransitionFilter::inputImage_);
    b.member("inputTargetImage", &TRCITransitionFilter::inputTargetImage_);
    b.member("inputTime", &TRCITransitionFilter::inputTime_);
}

// Palmtree

TRCIFilterTransitionPalmtree::TRCIFilterTransitionPalmtree(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kPalmtreeLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterTransitionPalmtree::outputImage() const
{
    fnd::Ref<ci::Image> source, target;
    if (!kernel_ || !images(&source, &target))
        return nullptr;
    // The order sets the sampler numbers: 0 is the source, 1 the target, and the time follows. The
    // images check above must come first, since the union dereferences both.
    return apply(kernel_,
        { fnd::Value(ci::KernelSampler::samplerWithImage(source)), fnd::Value(ci::KernelSampler::samplerWithImage(target)),
            fnd::Value(time()) },
        unionDefinition(*source, *target));
}

// Circles

TRCIFilterTransitionCircles1::TRCIFilterTransitionCircles1(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kCirclesLibrary, 1)[0])
{
    // The target is read anywhere within its extent (passed as user info).
    if (kernel_)
        ci::setROISelector(*kernel_, [](int sampler, const cg::Rect& destination, const fnd::Value& info) {
            // Sampler 0 needs just the destination area. Sampler 1 asks for the whole target
            // extent, and falls back to the destination if the user info is not a vector.
            auto extent = info.as<ci::Vector>();
            return sampler == 1 && extent ? extent->CGRectValue() : destination;
        });
}

fnd::Ref<ci::Image> TRCIFilterTransitionCircles1::outputImage() const
{
    fnd::Ref<ci::Image> source, target;
    if (!kernel_ || !images(&source, &target))
        return nullptr;
    // At t ≤ 0 the source is returned as it is, with its own extent rather than the union. Both
    // images and the kernel are still required by then.
    float t = time();
    // Every ring is transparent at t ≤ 0: the source, without dividing by t².
    if (!(t > 0))
        return source;
    // The target's extent has to go along as user info, because the region callback set in the
    // constructor reads it from there.
    return apply(kernel_,
        { fnd::Value(ci::KernelSampler::samplerWithImage(source)), fnd::Value(ci::KernelSampler::samplerWithImage(target)),
            fnd::Value(t) },
        unionDefinition(*source, *target, fnd::Value(ci::Vector::vectorWithRect(target->extent()))));
}

// Equalizer

TRCIFilterTransitionEqualizer::TRCIFilterTransitionEqualizer(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kEqualizerLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterTransitionEqualizer::outputImage() const
{
    fnd::Ref<ci::Image> source, target;
    if (!kernel_ || !images(&source, &target))
        return nullptr;
    float t = time();
    // The expressions passed in are worked out in double, shifted from -1..1 to 0..1, then
    // narrowed to float.
    auto band = [](double v) { return fnd::Value(float(v)); };
    // Five bands oscillate at their own rates, ahead of the time itself. At t = 0 the sines give
    // 0.5 and the cosines 1, so the bands start at 0.5, 1, 0.5, 1, 1.
    return apply(kernel_,
        { fnd::Value(ci::KernelSampler::samplerWithImage(source)), fnd::Value(ci::KernelSampler::samplerWithImage(target)),
            band((std::sin(25.0 * t) + 1) / 2), band((std::cos(30.0 * t) + 1) / 2), band((std::sin(20.0 * t) + 1) / 2),
            band((std::cos(35.0 * t) + 1) / 2), band((std::cos(25.0 * t) + 1) / 2), fnd::Value(t) },
        unionDefinition(*source, *target));
}

// Source over

fnd::Ref<ci::Image> TRCIFilterTransitionSourceOver::outputImage() const
{
    // Needs no kernel of its own and does not read inputTime: the same two images give the same
    // result at any time.
    auto compositing = ci::filterWithName("CISourceOverCompositing");
    if (!compositing)
        return nullptr;
    // The source lies underneath and the target on top, so the source shows where the target is
    // transparent. The stored values are handed over without the images() check, so a missing one
    // is left to the compositing filter.
    compositing->setValue(valueForKey("inputImage"), "inputBackgroundImage");
    compositing->setValue(valueForKey("inputTargetImage"), "inputImage");
    auto out = compositing->outputImage();
    // Two empty images composite to nothing.
    return out && !cg::rectIsEmpty(out->extent()) ? out : nullptr;
}

// The base class binds the three shared inputs. The four transitions add none of their own, hence
// their empty describe functions.
FND_DEFINE_CLASS_NAMED(TRCITransitionFilter, "TRCITransitionFilter", &TRCITransitionFilter::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterTransitionPalmtree, "TRCIFilterTransitionPalmtree", [](fnd::ClassBuilder<TRCIFilterTransitionPalmtree>&) {})
FND_DEFINE_CLASS_NAMED(TRCIFilterTransitionCircles1, "TRCIFilterTransitionCircles1", [](fnd::ClassBuilder<TRCIFilterTransitionCircles1>&) {})
FND_DEFINE_CLASS_NAMED(TRCIFilterTransitionEqualizer, "TRCIFilterTransitionEqualizer", [](fnd::ClassBuilder<TRCIFilterTransitionEqualizer>&) {})
FND_DEFINE_CLASS_NAMED(TRCIFilterTransitionSourceOver, "TRCIFilterTransitionSourceOver", [](fnd::ClassBuilder<TRCIFilterTransitionSourceOver>&) {})
