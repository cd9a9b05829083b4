// The chromatic aberration operation.

#include "ostrite/pipeline/operations/lens/DGChromaticAberrationOperation.hpp"

#include "appkit/Color.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"
#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"

namespace {

// Corrects colour fringes with two slider values, red/cyan and blue/yellow, that live in a filter
// rather than in members of the operation. Reads and writes by key fall through to the
// undefined-key methods, which pass them to that filter, and processImage then runs the image
// through it. The filter is made in the constructor and must exist before init can succeed. Both
// inputs share the attributes built here and differ only in the colours at the slider ends; the
// slider covers -3 to 3, while the value range is -5 to 5.
fnd::Value aberrationAttributes(fnd::Ref<appkit::Color> minColour, fnd::Ref<appkit::Color> maxColour)
{
    return dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
        { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) }, { kDGAttributeDefault, fnd::Value(0.0) },
        { kDGAttributeIdentity, fnd::Value(0.0) }, { kDGAttributeMin, fnd::Value(-5.0) },
        { kDGAttributeMax, fnd::Value(5.0) }, { kDGAttributeSliderMin, fnd::Value(-3.0) },
        { kDGAttributeSliderMax, fnd::Value(3.0) }, { kDGAttributeSliderMinColor, fnd::Value(minColour) },
        { kDGAttributeSliderMaxColor, fnd::Value(maxColour) } });
}

} // namespace

FND_DEFINE_CLASS(DGChromaticAberrationOperation)

DGChromaticAberrationOperation::DGChromaticAberrationOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ChromaticAberration, "DGChromaticAberrationOperation");
}

fnd::Ref<DGChromaticAberrationOperation> DGChromaticAberrationOperation::create()
{
    auto operation = fnd::make<DGChromaticAberrationOperation>();
    // A failed init gives null instead of an operation without a filter, so callers must check the
    // result.
    return operation->init() ? operation : nullptr;
}

bool DGChromaticAberrationOperation::init()
{
    // The filter has to be there before the defaults are set, because input values written by key
    // have no other storage in this class.
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGChromaticAberrationOperation::attributes() const
{
    // One dictionary serves all instances. It is built on the first call, with the display name
    // localised at that time.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        using appkit::Color;
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ChromaticAberration) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ChromaticAberration) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_ChromaticAberration)) },
            { fnd::Value(kDGOperationChromaticAberration_InputRedCyan),
                aberrationAttributes(Color::colorWithCalibratedRed(1, 0, 0, 1), Color::colorWithCalibratedRed(0, 1, 1, 1)) },
            { fnd::Value(kDGOperationChromaticAberration_InputBlueYellow),
                aberrationAttributes(Color::colorWithCalibratedRed(0, 0, 1, 1), Color::colorWithCalibratedRed(1, 1, 0, 1)) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGChromaticAberrationOperation::inputKeys() const
{
    return { fnd::String(kDGOperationChromaticAberration_InputRedCyan),
        fnd::String(kDGOperationChromaticAberration_InputBlueYellow) };
}

fnd::Value DGChromaticAberrationOperation::valueForUndefinedKey(std::string_view key) const
{
    // The inputs are not registered as properties, so a lookup by key ends up here. Without a
    // filter, even a known key goes to the base as undefined.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        return filter_->valueForKey(key);
    return DGOperation::valueForUndefinedKey(key);
}

void DGChromaticAberrationOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    // The same key test as in the getter, so that a value written through the operation is read
    // back from the same filter.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        filter_->setValue(value, key);
    else
        DGOperation::setValueForUndefinedKey(value, key);
}

void DGChromaticAberrationOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    // The identifier marks the current form, which the base reads in full; returning here keeps
    // the legacy flag handling from overriding it.
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGOperation::applySettingsDictionary(dictionary);
        return;
    }
    fnd::Value enabled = dictionary->objectForKey(fnd::Value("KMImageOperationIsEnabled"));
    // The flag must be present and numeric to enable the operation; a legacy dictionary without it
    // leaves the operation disabled.
    setEnabled(enabled.isNumber() && enabled.boolValue());
    dgCopyLegacyFilterSettings(*this, dictionary, filter_.get());
}

fnd::Ref<ci::Image> DGChromaticAberrationOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGChromaticAberrationOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGChromaticAberrationOperation>(DGOperation::copy());
    // The values are in the filter, so the copy needs a filter of its own; sharing one would make
    // a slider change in either operation show in both.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
