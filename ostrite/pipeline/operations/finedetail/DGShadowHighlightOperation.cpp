// The shadows and highlights operation.

#include "ostrite/pipeline/operations/finedetail/DGShadowHighlightOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Runs photos through the shadows and highlights filter and keeps all input values in that filter,
// not in fields of the operation. One table of inputs drives both the attribute dictionary and the
// key list, so a new row reaches both. Keyed reads and writes of those inputs, and of the output
// key, are passed on to the filter. The constructor makes the filter, init tests it and then
// applies defaults, and a render hands over a radius scaled to its resolution.
struct ShadowHighlightInput {
    const char* key;
    // Default and identity are separate columns because they can differ: both tonal widths start
    // at 40 but have identity 0, and the radius starts at 200 with identity 1.
    double defaultValue, identity, minimum, maximum;
    bool advanced;
};

// In input-key order.
constexpr ShadowHighlightInput kShadowHighlightInputs[] = {
    { "inputHighlightAmount", 0, 0, 0, 100, false },
    { "inputShadowAmount", 0, 0, 0, 100, false },
    { "inputRadius", 200, 1, 1, 1000, true },
    { "inputColorCorrection", 0, 0, -100, 100, true },
    { "inputHighlightTonalWidth", 40, 0, 0, 100, true },
    { "inputMidtoneContrast", 0, 0, -100, 100, true },
    { "inputShadowTonalWidth", 40, 0, 0, 100, true },
};

} // namespace

FND_DEFINE_CLASS(DGShadowHighlightOperation)

DGShadowHighlightOperation::DGShadowHighlightOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ShadowHighlight, "DGShadowHighlightOperation");
}

fnd::Ref<DGShadowHighlightOperation> DGShadowHighlightOperation::create()
{
    auto operation = fnd::make<DGShadowHighlightOperation>();
    // The constructor cannot report failure, so a missing filter shows up here as a null result.
    return operation->init() ? operation : nullptr;
}

bool DGShadowHighlightOperation::init()
{
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGShadowHighlightOperation::attributes() const
{
    // Built once, on the first call, and then shared by all instances, so the display name keeps
    // the wording found at that moment. The captured this is used only while the lambda runs.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        auto made = fnd::Dictionary::createMutable();
        made->setObject(fnd::Value(kDGOperationClassName_ShadowHighlight), fnd::Value(kDGOperationClassName));
        made->setObject(fnd::Value(kDGOperationIdentifier_ShadowHighlight), fnd::Value(kDGOperationIdentifier));
        made->setObject(fnd::Value(localizedStringFor(kDGOperationClassName_ShadowHighlight)),
            fnd::Value(kDGOperationDisplayName));
        for (const ShadowHighlightInput& input : kShadowHighlightInputs) {
            fnd::Value entry = dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                { kDGAttributeDefault, fnd::Value(input.defaultValue) }, { kDGAttributeIdentity, fnd::Value(input.identity) },
                { kDGAttributeMin, fnd::Value(input.minimum) }, { kDGAttributeMax, fnd::Value(input.maximum) } });
            // The advanced key is added only when true; for the two amounts it is absent rather
            // than false.
            if (input.advanced)
                entry.asDictionary()->setObject(fnd::Value(true), fnd::Value(kDGAttributeAdvanced));
            made->setObject(entry, fnd::Value(input.key));
        }
        return fnd::Ref<fnd::Dictionary>(made);
    }();
    return all;
}

std::vector<fnd::String> DGShadowHighlightOperation::inputKeys() const
{
    std::vector<fnd::String> keys;
    for (const ShadowHighlightInput& input : kShadowHighlightInputs)
        keys.emplace_back(input.key);
    return keys;
}

fnd::Value DGShadowHighlightOperation::valueForUndefinedKey(std::string_view key) const
{
    // With no filter, even a listed key such as "inputRadius" falls through to the base class.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        return filter_->valueForKey(key);
    return DGUpgradeableOperation::valueForUndefinedKey(key);
}

void DGShadowHighlightOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        filter_->setValue(value, key);
    else
        DGUpgradeableOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGShadowHighlightOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // Without a filter the result is null, not the unchanged image.
    if (!filter_)
        return nullptr;
    // The factor is rounded to single precision and the product is then taken in double: radius
    // 200 at factor 0.5 gives 100. No lower limit is applied, so radius 2 at 0.25 gives 0.5.
    const double factor = static_cast<float>(scalingFactorFromOptions(options));
    // This must read the full-size radius, which holds because the scaled one lasts only for a
    // render. If it stayed in the filter, two renders at 0.5 would take 200 to 100 and then to 50.
    const double radius = filter_->valueForKey("inputRadius").doubleValue();
    return dgImageThroughFilterWithScaledInput(filter_.get(), image, "inputRadius", factor * radius);
}

fnd::Ref<fnd::Object> DGShadowHighlightOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGShadowHighlightOperation>(DGUpgradeableOperation::copy());
    // The copy needs a filter of its own, since the filter holds the values and a shared one would
    // let an edit to either operation change both.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
