// The devignette operation.

#include "ostrite/pipeline/operations/lens/DGDevignetteOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Brightens towards the edges of the image to counter lens fall-off, using the vignette filter
// with its type fixed at construction. Intensity and radius are stored in that filter, and the
// undefined-key methods carry them in and out. Construction, init and use follow in that order:
// the constructor makes the filter, init refuses to go on without it, and processImage applies it
// over the proxy-size frame.
FND_DEFINE_CLASS(DGDevignetteOperation)

DGDevignetteOperation::DGDevignetteOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_Vignette, "DGDevignetteOperation");
    // The type is set here and is not among the input keys, so this class does not forward a later
    // write of "inputType" to the filter. This setting is what separates the operation from
    // DGVignetteOperation, which makes the same filter and exposes the type as an input.
    if (filter_)
        filter_->setValue(fnd::Value(2), "inputType"); // the brightening type
}

fnd::Ref<DGDevignetteOperation> DGDevignetteOperation::create()
{
    auto operation = fnd::make<DGDevignetteOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGDevignetteOperation::init()
{
    // Failing here makes create return null. Setting defaults first would send the input values to
    // a filter that does not exist.
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGDevignetteOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // The default intensity of 1.0 is the maximum and differs from the identity of 0.0, so the
        // declared defaults are not neutral. Radius has 0.0 for both.
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Devignette) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Devignette) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Devignette)) },
            { fnd::Value(kDGOperationDevignette_InputIntensity),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(1.0) } }) },
            { fnd::Value(kDGOperationDevignette_InputRadius),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(2.0) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGDevignetteOperation::inputKeys() const
{
    return { fnd::String(kDGOperationDevignette_InputIntensity), fnd::String(kDGOperationDevignette_InputRadius) };
}

fnd::Value DGDevignetteOperation::valueForUndefinedKey(std::string_view key) const
{
    // Output keys are forwarded as well as inputs, so "outputImage" can be read from the operation
    // by key. Keys in neither list go to the base.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        return filter_->valueForKey(key);
    return DGUpgradeableOperation::valueForUndefinedKey(key);
}

void DGDevignetteOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        filter_->setValue(value, key);
    else
        DGUpgradeableOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGDevignetteOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // The frame option is the proxy size, in keeping with an operation that works on the image
    // before geometry; the cropped frame would put the fall-off centre in the wrong place.
    return dgImageThroughFilterWithExtent(filter_.get(), image, options, kDGProcessOptionProxySize);
}

fnd::Ref<fnd::Object> DGDevignetteOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGDevignetteOperation>(DGUpgradeableOperation::copy());
    // The cast can give null, hence the test. The copied filter brings along the intensity, the
    // radius and the fixed type, none of which has a member in this class.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
