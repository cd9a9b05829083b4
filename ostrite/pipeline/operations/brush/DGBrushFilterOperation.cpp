// What the brushed adjustments share.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Derives key lists, key-value access, attributes and rendering for the brushed adjustments from
// two things a member supplies: a filter name and a table of number inputs. Values of inputs
// without an accessor live in the filter itself, so reads, writes and copies of them go through
// it. An operation has to pass init before use. The free functions at the end serve members whose
// filter takes the mask as an input.
FND_DEFINE_CLASS(DGBrushFilterOperation)

DGBrushFilterOperation::DGBrushFilterOperation(std::string_view filterName)
{
    filter_ = dgMakeOperationFilter(filterName, "brushed adjustment");
}

bool DGBrushFilterOperation::init()
{
    // The constructor cannot report a filter that was not found, so the failure surfaces here. The
    // check precedes setDefaults because defaults for forwarded keys need a filter to be stored
    // in.
    if (needsFilter() && !filter_)
        return false;
    setDefaults();
    return true;
}

std::vector<fnd::String> DGBrushFilterOperation::inputKeys() const
{
    std::vector<fnd::String> keys;
    for (const DGBrushInput& input : brushInputs())
        keys.emplace_back(input.key);
    return keys;
}

bool DGBrushFilterOperation::forwardsKeyToFilter(std::string_view key) const
{
    // The test uses the operation's own key names; filterKeyFor translates a key only after it has
    // passed here.
    return dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key);
}

fnd::Value DGBrushFilterOperation::valueForUndefinedKey(std::string_view key) const
{
    if (filter_ && forwardsKeyToFilter(key))
        return filter_->valueForKey(filterKeyFor(key));
    return DGOperation::valueForUndefinedKey(key);
}

void DGBrushFilterOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    if (filter_ && forwardsKeyToFilter(key))
        filter_->setValue(value, filterKeyFor(key));
    else
        DGOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGBrushFilterOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGBrushFilterOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGBrushFilterOperation>(DGOperation::copy());
    // Forwarded values are stored in the filter, so a shared one would let a change to either
    // operation show in the other.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}

fnd::Ref<fnd::Dictionary> DGBrushFilterOperation::brushAttributes(std::string_view className,
    const fnd::String& displayName, const std::optional<fnd::String>& longDisplayName,
    const fnd::Ref<fnd::NumberFormatter>& formatter) const
{
    auto made = fnd::Dictionary::createMutable();
    made->setObject(fnd::Value(className), fnd::Value(kDGOperationClassName));
    made->setObject(fnd::Value(className), fnd::Value(kDGOperationIdentifier));
    made->setObject(fnd::Value(displayName), fnd::Value(kDGOperationDisplayName));
    if (longDisplayName)
        made->setObject(fnd::Value(*longDisplayName), fnd::Value(kDGOperationLongDisplayName));
    for (const DGBrushInput& input : brushInputs()) {
        fnd::Value entry
            = dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                { kDGAttributeDefault, fnd::Value(input.defaultValue) },
                { kDGAttributeIdentity, fnd::Value(input.identity) },
                { kDGAttributeMin, fnd::Value(input.minimum) },
                { kDGAttributeMax, fnd::Value(input.maximum) } });
        // The optional entries below are added through this reference, which has to be the
        // dictionary that entry holds, as entry is what gets stored at the end.
        fnd::Ref<fnd::Dictionary> attributes = entry.asDictionary();
        // Slider limits are separate from the value range: the blur accepts 1 to 100 but ends its
        // slider at 20. Without a limit the key is left out.
        if (input.sliderMinimum)
            attributes->setObject(
                fnd::Value(*input.sliderMinimum), fnd::Value(kDGAttributeSliderMin));
        if (input.sliderMaximum)
            attributes->setObject(
                fnd::Value(*input.sliderMaximum), fnd::Value(kDGAttributeSliderMax));
        if (formatter)
            attributes->setObject(fnd::Value(formatter), fnd::Value(kDGAttributeFormatter));
        made->setObject(entry, fnd::Value(input.key));
    }
    return made;
}

fnd::Ref<fnd::Dictionary> DGBrushFilterOperation::brushAttributesNamedByRegistry(
    std::string_view identifier) const
{
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    const fnd::String name(identifier);
    return brushAttributes(identifier, registry.displayNameForIdentifier(name),
        registry.longDisplayNameForIdentifier(name));
}

fnd::Ref<ci::Image> dgBrushWholeImageMask(const fnd::Ref<ci::Image>& image)
{
    if (!image)
        return nullptr;
    fnd::Ref<ci::Image> white = ci::Image::imageWithColor(1, 1, 1, 1);
    // A plain colour image has infinite extent, so it is cropped to cover just the input.
    return white ? white->imageByCroppingToRect(image->extent()) : nullptr;
}

fnd::Ref<ci::Image> dgImageThroughMaskedFilter(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask)
{
    // The mask is not checked here; a caller with a possibly null mask decides first what that
    // means, as the burn does.
    if (!filter || !image)
        return nullptr;
    filter->setValue(fnd::Value(mask), "inputMaskImage");
    filter->setValue(fnd::Value(image), ci::kCIInputImageKey);
    fnd::Ref<ci::Image> out = filter->outputImage();
    // Cleared after the output is taken, so that neither image stays referenced by the filter
    // between renders.
    filter->setValue(fnd::Value(), "inputMaskImage");
    filter->setValue(fnd::Value(), ci::kCIInputImageKey);
    return out;
}
