// The engine filters' shared helpers: attributes, samplers, applications,
// input reading and sub-filters.

#include "ostrite/filters/base/DGFilter.hpp"

#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"

#include <cmath>

// Turns loosely typed input values into checked C++ ones, and optional fields into the
// dictionaries that the platform's samplers, kernels and attributes take. An input typically
// passes through a reader, then DGSampler, then the argument list of DGApply. A missing image or
// kernel gives null instead of an error, so callers have to check the result. The builders write a
// key only when its field is set, which keeps "not given" distinct from a given zero. The helpers
// keep no state of their own between calls.
FND_DEFINE_CLASS(DGFilter)

fnd::Ref<fnd::Dictionary> DGInputAttributes(const DGInputAttributeFields& f)
{
    auto d = fnd::Dictionary::createMutable();
    // Tests whether a value is present, not whether it is non-zero: a minimum of 0 is written, an
    // unset minimum leaves no key.
    auto put = [&](std::string_view key, const std::optional<double>& v) {
        if (v)
            d->setObject(fnd::Value(*v), fnd::Value(key));
    };
    // The field starts out as the scalar type, so a caller must pass an empty string to leave the
    // type out.
    if (!f.type.empty())
        d->setObject(fnd::Value(f.type), fnd::Value(ci::kCIAttributeType));
    put(ci::kCIAttributeIdentity, f.identity);
    put(ci::kCIAttributeDefault, f.def);
    put(ci::kCIAttributeMin, f.min);
    put(ci::kCIAttributeMax, f.max);
    put(ci::kCIAttributeSliderMin, f.sliderMin);
    put(ci::kCIAttributeSliderMax, f.sliderMax);
    if (!f.displayName.empty())
        d->setObject(fnd::Value(f.displayName), fnd::Value(ci::kCIAttributeDisplayName));
    if (!f.className.empty())
        d->setObject(fnd::Value(f.className), fnd::Value(ci::kCIAttributeClass));
    return d;
}

fnd::Ref<fnd::Dictionary> DGAttributeDictionary(
    std::initializer_list<std::pair<std::string_view, fnd::Value>> entries)
{
    auto d = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : entries)
        d->setObject(value, fnd::Value(key));
    return d;
}

fnd::Ref<ci::KernelSampler> DGSampler(const fnd::Ref<ci::Image>& image, const DGSamplerFields& f)
{
    if (!image)
        return nullptr;
    auto options = fnd::Dictionary::createMutable();
    // The outer test is for presence; inside, whatever is not Nearest is written as linear.
    if (f.filter)
        options->setObject(fnd::Value(*f.filter == ci::SamplerFilter::Nearest ? ci::kCISamplerFilterNearest
                                                                              : ci::kCISamplerFilterLinear),
            fnd::Value(ci::kCISamplerFilterMode));
    if (f.wrap)
        options->setObject(fnd::Value(*f.wrap == ci::SamplerWrap::Clamp ? ci::kCISamplerWrapClamp
                                                                        : ci::kCISamplerWrapBlack),
            fnd::Value(ci::kCISamplerWrapMode));
    if (f.colorSpace)
        options->setObject(fnd::Value(f.colorSpace), fnd::Value(ci::kCISamplerColorSpace));
    if (f.definition)
        options->setObject(fnd::Value(f.definition), fnd::Value(ci::kCISamplerDefinition));
    // With nothing set, the overload without options is used, so no empty dictionary is passed.
    if (options->count() == 0)
        return ci::KernelSampler::samplerWithImage(image);
    return ci::KernelSampler::samplerWithImage(image, fnd::Value(options));
}

fnd::Ref<ci::Image> DGApply(const fnd::Ref<ci::Kernel>& kernel, const std::vector<fnd::Value>& args,
    const DGApplyFields& f)
{
    if (!kernel)
        return nullptr;
    auto options = fnd::Dictionary::createMutable();
    if (f.definition)
        options->setObject(fnd::Value(f.definition), fnd::Value(ci::kCIApplyOptionDefinition));
    // noColorMatching wins over a colour space given at the same time. It stores an explicit null,
    // which is different from leaving the key out: a missing key leaves the platform's default
    // matching in place.
    if (f.noColorMatching)
        options->setObject(fnd::Value::null(), fnd::Value(ci::kCIApplyOptionColorSpace));
    else if (f.colorSpace)
        options->setObject(fnd::Value(f.colorSpace), fnd::Value(ci::kCIApplyOptionColorSpace));
    if (f.userInfo.hasValue())
        options->setObject(f.userInfo, fnd::Value(ci::kCIApplyOptionUserInfo));
    return ci::Filter::apply(kernel, args, fnd::Value(options));
}

void DGSetTableRegionOfInterest(ci::Kernel& kernel, const cg::Rect& table)
{
    // The rectangle is captured by value because the selector outlives this call. Indexes start at
    // 0, so 1 is the second sampler: it gets the whole table whatever the destination is, since a
    // lookup may land anywhere in it.
    ci::setROISelector(kernel, [table](int index, const cg::Rect& destination) { return index == 1 ? table : destination; });
}

double DGNumber(const fnd::Value& v, double fallback)
{
    if (!v.isNumber())
        return fallback;
    double d = v.doubleValue();
    // NaN and the infinities are numbers by type, so they need this second test.
    return std::isfinite(d) ? d : fallback;
}

int64_t DGInteger(const fnd::Value& v, int64_t fallback)
{
    if (!v.isNumber())
        return fallback;
    // Whole numbers skip the conversion to double, which is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (v.isInteger() || v.isBool())
        return v.integerValue();
    double d = v.doubleValue();
    // Casting a double outside the int64_t range is undefined. The limit lies just under the
    // maximum of about 9.22e18, so 1e19 gives the fallback, while -2.7 passes and is cut to -2.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
        return fallback;
    return int64_t(d);
}

fnd::Ref<ci::Image> DGImageValue(const fnd::Value& v) { return v.as<ci::Image>(); }

std::optional<cg::Rect> DGRectValue(const fnd::Value& v)
{
    cg::Rect r;
    // A box can hold other kinds of value, so its label is checked before it is read as a
    // rectangle. A vector counts only with exactly four components.
    if (auto box = v.as<fnd::BoxedValue>(); box && box->objCType() == fnd::BoxedValue::kRectLabel)
        r = box->rectValue();
    else if (auto vector = v.as<ci::Vector>(); vector && vector->count() == 4)
        r = vector->CGRectValue();
    else
        return std::nullopt;
    // One bad component rejects the whole rectangle. Zero and negative sizes are finite and pass
    // through.
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) || !std::isfinite(r.size.height))
        return std::nullopt;
    return r;
}

namespace {
// Takes its own reference to the graphics space, because the engine object may be a temporary that
// is gone once the caller's expression ends, as in the four space functions below.
fnd::Ref<cg::ColorSpace> graphicsSpaceOf(const fnd::Ref<DGColorSpace>& space)
{
    return space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr;
}
} // namespace

fnd::Ref<cg::ColorSpace> DGColorSpaceValue(const fnd::Value& v)
{
    if (auto space = v.as<cg::ColorSpace>())
        return space;
    if (auto engine = v.as<DGColorSpace>())
        return graphicsSpaceOf(engine);
    return nullptr;
}

fnd::Ref<cg::ColorSpace> DGLinearAdobeRGBSpace() { return graphicsSpaceOf(DGColorSpace::newAdobeRGBLinearColorSpace()); }
fnd::Ref<cg::ColorSpace> DGGenericHDRSpace() { return graphicsSpaceOf(DGColorSpace::newGenericHDRColorSpace()); }
fnd::Ref<cg::ColorSpace> DGLinearProPhotoSpace() { return graphicsSpaceOf(DGColorSpace::newProPhotoRGBLinearColorSpace()); }
fnd::Ref<cg::ColorSpace> DGMainSpace() { return graphicsSpaceOf(DGColorSpace::newMainColorSpace()); }

fnd::Ref<ci::Image> DGFilter::runSubFilter(ci::Filter& filter, const fnd::Ref<ci::Image>& image)
{
    // Replaces whatever input image the sub-filter held before.
    filter.setValue(fnd::Value(image), ci::kCIInputImageKey);
    // The output must be taken while the input is still set. Clearing it afterwards keeps a reused
    // sub-filter from holding on to the image between calls.
    auto out = filter.outputImage();
    filter.setValue(fnd::Value(), ci::kCIInputImageKey);
    return out;
}
