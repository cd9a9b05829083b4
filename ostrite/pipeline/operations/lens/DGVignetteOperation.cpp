// The vignette operation.

#include "ostrite/pipeline/operations/lens/DGVignetteOperation.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Applies a vignette framed by the cropped image, with a choice of two types, and describes its
// settings as text. The type, intensity and radius are held by the filter, reached through the
// undefined-key methods, and both rendering and the summary draw on those same values. The
// constructor creates the filter and init must find it before defaults are set. The summary reads
// the type number back by key and turns it into a menu label.
FND_DEFINE_CLASS(DGVignetteOperation)

DGVignetteOperation::DGVignetteOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_Vignette, "DGVignetteOperation");
}

fnd::Ref<DGVignetteOperation> DGVignetteOperation::create()
{
    auto operation = fnd::make<DGVignetteOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGVignetteOperation::init()
{
    // Without a filter there is nowhere to keep the inputs, so init stops here and create returns
    // null.
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGVignetteOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // The intensity slider ends at 1.0 although values up to 20.0 are within the declared
        // maximum, so a stored value may lie beyond the slider. The type is an integer index into
        // the menu labels, counted from 0: its default of 1 is "gammaMenuItem".
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Vignette) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Vignette) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Vignette)) },
            { fnd::Value(kDGOperationVignette_InputIntensity),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.6) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(20.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.0) }, { kDGAttributeSliderMax, fnd::Value(1.0) } }) },
            { fnd::Value(kDGOperationVignette_InputRadius),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.5) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(2.0) } }) },
            { fnd::Value(kDGOperationVignette_InputType),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeInteger) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceMenu) },
                    { kDGAttributeDefault, fnd::Value(1) },
                    { kDGAttributeMenuLabelKeys,
                        fnd::Value(fnd::Array::create({ fnd::Value("exposureMenuItem"), fnd::Value("gammaMenuItem") })) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGVignetteOperation::inputKeys() const
{
    return { fnd::String(kDGOperationVignette_InputType), fnd::String(kDGOperationVignette_InputIntensity),
        fnd::String(kDGOperationVignette_InputRadius) };
}

fnd::Value DGVignetteOperation::valueForUndefinedKey(std::string_view key) const
{
    // Covers the three input keys only; "outputImage" and unknown keys are left to the base. The
    // summary depends on this path to get the current type.
    if (filter_ && dgContainsKey(inputKeys(), key))
        return filter_->valueForKey(key);
    return DGUpgradeableOperation::valueForUndefinedKey(key);
}

void DGVignetteOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    // Values are handed on as given, with no check against the attribute limits, so a type outside
    // the menu can reach the filter.
    if (filter_ && dgContainsKey(inputKeys(), key))
        filter_->setValue(value, key);
    else
        DGUpgradeableOperation::setValueForUndefinedKey(value, key);
}

fnd::String DGVignetteOperation::summary() const
{
    // The brushing text comes first when the operation has a mask; otherwise the summary starts
    // from an empty string and holds the inputs alone.
    fnd::String text = mask() ? Ostrite::localizedStringForKey(fnd::String(kDGSummaryBrushingKey)) : fnd::String();
    return text + summaryForInputKeys(inputKeys());
}

fnd::String DGVignetteOperation::summaryForInputKey(const fnd::String& key) const
{
    // Only the type needs its own wording, since its bare number would mean little to a reader;
    // intensity and radius use the base's format.
    if (key != kDGOperationVignette_InputType)
        return DGUpgradeableOperation::summaryForInputKey(key);
    // The order must match the menu labels in attributes(), and the bound of 2 below must match
    // the number of entries. Type 0 shows the exposure label and 1 the gamma label, while 2 shows
    // as "2" and -1 as "-1".
    static const char* const kLabels[] = { "exposureMenuItem", "gammaMenuItem" };
    const int64_t type = valueForKey(kDGOperationVignette_InputType).integerValue();
    // A type outside the labels shows its own number.
    return type >= 0 && type < 2 ? localizedStringFor(kLabels[type]) : fnd::String(std::to_string(type));
}

fnd::Ref<ci::Image> DGVignetteOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // Takes the post-crop size where the devignette operation takes the proxy size, so the
    // darkening follows the edges of the cropped picture.
    return dgImageThroughFilterWithExtent(filter_.get(), image, options, kDGProcessOptionPostCropSize);
}

fnd::Ref<fnd::Object> DGVignetteOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGVignetteOperation>(DGUpgradeableOperation::copy());
    // Replaces the filter in the copy with a duplicate of this one, which carries the type,
    // intensity and radius and keeps later edits separate.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
