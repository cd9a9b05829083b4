// The linear vignette operation.

#include "ostrite/pipeline/operations/lens/DGLinearVignetteOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Darkens or lightens the image gradually along an angle, with the strength and direction kept in
// a filter. Key lookups for the two inputs are passed on to that filter, so the operation has no
// value members that could drift from what is rendered. The constructor makes the filter, init
// checks it before setting defaults, and processImage supplies the frame each time the filter
// runs.
FND_DEFINE_CLASS(DGLinearVignetteOperation)

DGLinearVignetteOperation::DGLinearVignetteOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_LinearVignette, "DGLinearVignetteOperation");
}

fnd::Ref<DGLinearVignetteOperation> DGLinearVignetteOperation::create()
{
    auto operation = fnd::make<DGLinearVignetteOperation>();
    // Init fails only for a missing filter, and the new operation is then dropped in favour of
    // null.
    return operation->init() ? operation : nullptr;
}

bool DGLinearVignetteOperation::init()
{
    if (!filter_)
        return false;
    // Runs only once the filter is known to exist, since the input values are stored there.
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGLinearVignetteOperation::attributes() const
{
    // The static is filled by whichever instance asks first, and later instances get the same
    // dictionary, including its localised name.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // Intensity is signed, from -1 to 1 with 0 as the identity, and its default of 0.25 gives
        // a visible effect at once. The angle covers a full circle from -180 to 180.
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_LinearVignette) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_LinearVignette) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_LinearVignette)) },
            { fnd::Value(kDGOperationLinearVignette_InputIntensity),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.25) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(-1.0) }, { kDGAttributeMax, fnd::Value(1.0) } }) },
            { fnd::Value(kDGOperationLinearVignette_InputAngle),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(-180.0) }, { kDGAttributeMax, fnd::Value(180.0) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGLinearVignetteOperation::inputKeys() const
{
    // This list also decides which keys the two methods below send to the filter, so an input left
    // out of it would be treated as undefined.
    return { fnd::String(kDGOperationLinearVignette_InputIntensity), fnd::String(kDGOperationLinearVignette_InputAngle) };
}

fnd::Value DGLinearVignetteOperation::valueForUndefinedKey(std::string_view key) const
{
    // Only input keys are forwarded here; "outputImage" goes to the base, unlike in the chromatic
    // aberration and devignette operations.
    if (filter_ && dgContainsKey(inputKeys(), key))
        return filter_->valueForKey(key);
    return DGOperation::valueForUndefinedKey(key);
}

void DGLinearVignetteOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    // Uses the same test as the read above. If the two differed, a value could be written to one
    // place and read from another.
    if (filter_ && dgContainsKey(inputKeys(), key))
        filter_->setValue(value, key);
    else
        DGOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGLinearVignetteOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // The filter does not default its extent: the frame of the image it receives.
    return dgImageThroughFilterWithExtent(filter_.get(), image, options, kDGProcessOptionProxySize);
}

fnd::Ref<fnd::Object> DGLinearVignetteOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGLinearVignetteOperation>(DGOperation::copy());
    // Gives the copy a separate filter, so that changing the angle or intensity of one operation
    // leaves the other alone.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
