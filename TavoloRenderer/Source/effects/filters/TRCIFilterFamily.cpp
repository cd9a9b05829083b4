// The renderer filters' shared base: locked inputs, kernel compilation and
// attribute dictionaries.

#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"

#include "ci/FilterShape.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

// The lock covers just the base class's store, so a read on another thread sees either the old
// value or the new one. The mutex is not recursive: code reached from the base setter must not
// come back through setValue or valueForKey on the same filter.
void TRCIFilter::setValue(const fnd::Value& value, std::string_view key)
{
    std::lock_guard guard(inputsLock_);
    ci::Filter::setValue(value, key);
}

// The output key is answered before the lock is taken, and this order matters. outputImage reads
// its inputs through this same method, so holding the mutex while building the output would lock
// it twice on one thread and hang.
fnd::Value TRCIFilter::valueForKey(std::string_view key) const
{
    if (key == ci::kCIOutputImageKey)
        return fnd::Value(outputImage());
    std::lock_guard guard(inputsLock_);
    return ci::Filter::valueForKey(key);
}

TRCIInputKeyList TRCIFilter::inputKeyList() const
{
    return std::make_shared<const std::vector<fnd::String>>(inputKeys());
}

// Callers index the result directly, as in compileKernels(...)[0], so the list must have exactly
// count entries whatever the compiler gave. The resize pads a short list with null kernels at its
// end and cuts a longer one: 3 kernels for a count of 5 leave entries 3 and 4 null.
std::vector<fnd::Ref<ci::Kernel>> TRCIFilter::compileKernels(
    std::string_view text, std::string_view library, size_t count)
{
    std::vector<fnd::Ref<ci::Kernel>> kernels = ci::kernelsWithString(text, library);
    if (kernels.size() < count)
        fnd::log("%s: kernel text gave %zu kernels of %zu", library, kernels.size(), count);
    kernels.resize(count);
    return kernels;
}

// Infinities and not-a-number come back as nothing, just like an unset input, so that a caller can
// supply its default with value_or.
std::optional<double> TRCIFilter::finiteNumber(std::string_view key) const
{
    fnd::Value v = valueForKey(key);
    if (!v.isNumber())
        return std::nullopt;
    double d = v.doubleValue();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

float TRCIFilter::floatInput(std::string_view key, float fallback) const
{
    fnd::Value v = valueForKey(key);
    return v.isNumber() ? float(v.doubleValue()) : fallback;
}

long TRCIFilter::integerInput(std::string_view key, long fallback, long lo, long hi) const
{
    auto d = finiteNumber(key);
    if (!d)
        return fallback;
    // Clamping happens while the value is still a double, because converting an out-of-range
    // double to long is undefined. With bounds 0 and 20, 3.9 gives 3, -0.5 gives 0 and 1e300 gives
    // 20. lo must not exceed hi.
    return long(std::clamp(std::trunc(*d), double(lo), double(hi)));
}

fnd::Ref<ci::Vector> TRCIFilter::vectorInput(std::string_view key) const
{
    return valueForKey(key).as<ci::Vector>();
}

fnd::Ref<ci::Image> TRCIFilter::usableImage(std::string_view key, bool allowInfinite) const
{
    auto image = valueForKey(key).as<ci::Image>();
    if (!image)
        return nullptr;
    cg::Rect e = image->extent();
    // allowInfinite lifts only the second test; an empty extent is refused either way.
    if (cg::rectIsEmpty(e) || (!allowInfinite && ci::rectIsInfinite(e)))
        return nullptr;
    return image;
}

fnd::Value TRCIFilter::definitionOption(const fnd::Ref<ci::FilterShape>& shape)
{
    if (!shape)
        return {};
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIApplyOptionDefinition), fnd::Value(shape) } }));
}

namespace tr_ci_attributes {

fnd::Ref<fnd::Dictionary> classOnly(std::string_view className)
{
    return ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value(className) } });
}

fnd::Ref<fnd::Dictionary> image() { return classOnly("CIImage"); }

fnd::Ref<fnd::Dictionary> scalar(const Scalar& s)
{
    auto d = fnd::Dictionary::createMutable();
    if (!s.className.empty())
        d->setObject(fnd::Value(s.className), fnd::Value(ci::kCIAttributeClass));
    d->setObject(fnd::Value(s.type), fnd::Value(ci::kCIAttributeType));
    // Testing the optional rather than its number keeps zero meaningful: a sliderMin of 0 is
    // written, an unset one leaves no entry.
    auto put = [&](const std::optional<double>& v, std::string_view key) {
        if (v)
            d->setObject(fnd::Value(*v), fnd::Value(key));
    };
    put(s.identity, ci::kCIAttributeIdentity);
    put(s.defaultValue, ci::kCIAttributeDefault);
    put(s.minimum, ci::kCIAttributeMin);
    put(s.sliderMin, ci::kCIAttributeSliderMin);
    put(s.sliderMax, ci::kCIAttributeSliderMax);
    return d;
}

fnd::Ref<fnd::Dictionary> object(std::string_view className, std::string_view type, const fnd::Value& defaultValue)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(className), fnd::Value(ci::kCIAttributeClass));
    if (!type.empty())
        d->setObject(fnd::Value(type), fnd::Value(ci::kCIAttributeType));
    if (defaultValue.hasValue())
        d->setObject(defaultValue, fnd::Value(ci::kCIAttributeDefault));
    return d;
}

fnd::Ref<fnd::Dictionary> attributes(
    std::initializer_list<std::pair<std::string_view, fnd::Ref<fnd::Dictionary>>> inputs, std::string_view displayName)
{
    auto d = fnd::Dictionary::createMutable();
    for (const auto& [key, attrs] : inputs)
        d->setObject(fnd::Value(attrs), fnd::Value(key));
    if (!displayName.empty())
        d->setObject(fnd::Value(displayName), fnd::Value(ci::kCIAttributeFilterDisplayName));
    return d;
}

} // namespace tr_ci_attributes

// The base describes no members of its own; each concrete filter binds its input keys in its
// describe function.
FND_DEFINE_CLASS_NAMED(TRCIFilter, "TRCIFilter", [](fnd::ClassBuilder<TRCIFilter>&) {})
