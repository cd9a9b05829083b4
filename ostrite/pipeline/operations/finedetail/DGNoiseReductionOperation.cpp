// The noise reduction operation.

#include "ostrite/pipeline/operations/finedetail/DGNoiseReductionOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Smooths an image with a bilateral filter whose radius follows the render's scale. The operation
// has no fields for its two inputs: the registered properties lead to getters and setters that
// read and write the filter directly, so the filter holds the only copy of the settings. At render
// time processImage takes the stored radius, multiplies it by the scaling factor from the options
// and passes the product along with the image. Edge detail is not scaled.
void setUpDGNoiseReductionOperationClass(fnd::ClassBuilder<DGNoiseReductionOperation>& builder)
{
    builder
        .property(std::string(kDGOperationNoiseReduction_InputEdgeDetail), &DGNoiseReductionOperation::inputEdgeDetail,
            &DGNoiseReductionOperation::setInputEdgeDetail)
        .property(std::string(kDGOperationNoiseReduction_InputRadius), &DGNoiseReductionOperation::inputRadius,
            &DGNoiseReductionOperation::setInputRadius);
}

} // namespace

FND_DEFINE_CLASS(DGNoiseReductionOperation, setUpDGNoiseReductionOperationClass)

DGNoiseReductionOperation::DGNoiseReductionOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_Bilateral, "DGNoiseReductionOperation");
}

fnd::Ref<DGNoiseReductionOperation> DGNoiseReductionOperation::create()
{
    auto operation = fnd::make<DGNoiseReductionOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGNoiseReductionOperation::init()
{
    // This check comes before the defaults because the input values live in the filter; without
    // one the setters would drop them silently.
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGNoiseReductionOperation::attributes() const
{
    // Built once, on the first call, and shared by all instances, so the localized name stays as
    // the first caller found it. The slider ranges are narrower than the permitted ones: the
    // radius slider ends at 2 though values up to 4 are allowed, and edge detail ends at 3 of 6.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_NoiseReduction) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_NoiseReduction) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_NoiseReduction)) },
            { fnd::Value(kDGOperationNoiseReduction_InputRadius),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(4.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.0) }, { kDGAttributeSliderMax, fnd::Value(2.0) } }) },
            { fnd::Value(kDGOperationNoiseReduction_InputEdgeDetail),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.5) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(6.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.0) }, { kDGAttributeSliderMax, fnd::Value(3.0) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGNoiseReductionOperation::inputKeys() const
{
    return { fnd::String(kDGOperationNoiseReduction_InputRadius), fnd::String(kDGOperationNoiseReduction_InputEdgeDetail) };
}

double DGNoiseReductionOperation::inputEdgeDetail() const
{
    // Reads 0 when there is no filter, which a caller cannot tell from a stored 0.
    return filter_ ? filter_->valueForKey(kDGOperationNoiseReduction_InputEdgeDetail).doubleValue() : 0;
}

void DGNoiseReductionOperation::setInputEdgeDetail(double intensity)
{
    if (filter_)
        filter_->setValue(fnd::Value(intensity), kDGOperationNoiseReduction_InputEdgeDetail);
}

double DGNoiseReductionOperation::inputRadius() const
{
    return filter_ ? filter_->valueForKey(kDGOperationNoiseReduction_InputRadius).doubleValue() : 0;
}

void DGNoiseReductionOperation::setInputRadius(double radius)
{
    if (filter_)
        filter_->setValue(fnd::Value(radius), kDGOperationNoiseReduction_InputRadius);
}

fnd::Ref<ci::Image> DGNoiseReductionOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // The factor is rounded to float first, and the product with the radius is then taken in
    // double.
    const double factor = static_cast<float>(scalingFactorFromOptions(options));
    // The scaled radius is passed as an argument rather than through setInputRadius, so the user's
    // setting is not what gets rescaled. With a stored radius of 2 and a factor of 0.5, the filter
    // renders with 1. inputRadius() is evaluated before the call starts, so it reads the unscaled
    // value.
    return dgImageThroughFilterWithScaledInput(
        filter_.get(), image, kDGOperationNoiseReduction_InputRadius, factor * inputRadius());
}

fnd::Ref<fnd::Object> DGNoiseReductionOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGNoiseReductionOperation>(DGUpgradeableOperation::copy());
    // The settings live in the filter, so a filter shared between copy and original would tie
    // their radius and edge detail together.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
