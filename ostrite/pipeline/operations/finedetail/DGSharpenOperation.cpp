// The sharpen operation.

#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Sharpens photos with the platform's unsharp mask filter, whose intensity and radius are exposed
// as registered properties. The accessors hold no state: they read and write the filter directly,
// so the filter is the single source of both values. The constructor makes it, init refuses to go
// on without it, and only then are defaults applied. A render takes the stored radius through the
// getter, scales it with a lower limit and passes it on with the image.
void setUpDGSharpenOperationClass(fnd::ClassBuilder<DGSharpenOperation>& builder)
{
    builder
        .property(std::string(kDGOperationSharpen_InputIntensity), &DGSharpenOperation::inputIntensity,
            &DGSharpenOperation::setInputIntensity)
        .property(std::string(kDGOperationSharpen_InputRadius), &DGSharpenOperation::inputRadius,
            &DGSharpenOperation::setInputRadius);
}

} // namespace

FND_DEFINE_CLASS(DGSharpenOperation, setUpDGSharpenOperationClass)

DGSharpenOperation::DGSharpenOperation()
{
    filter_ = dgMakeOperationFilter("CIUnsharpMask", "DGSharpenOperation");
}

fnd::Ref<DGSharpenOperation> DGSharpenOperation::create()
{
    auto operation = fnd::make<DGSharpenOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGSharpenOperation::init()
{
    // The inputs live in the filter, so its presence is checked before defaults are set.
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGSharpenOperation::attributes() const
{
    // One dictionary serves all instances; it is filled by the first caller and never rebuilt.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // The slider covers only part of the permitted range: intensity may reach 2 while the
        // slider ends at 1, and radius may reach 200 while the slider ends at 20. A radius of 50
        // is therefore within the limits but beyond the slider. The defaults, 0.5 and 1, differ
        // from the identity value 0.
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Sharpen) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Sharpen) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Sharpen)) },
            { fnd::Value(kDGOperationSharpen_InputIntensity),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(0.5) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(2.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.0) }, { kDGAttributeSliderMax, fnd::Value(1.0) } }) },
            { fnd::Value(kDGOperationSharpen_InputRadius),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeDistance) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(200.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.0) }, { kDGAttributeSliderMax, fnd::Value(20.0) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGSharpenOperation::inputKeys() const
{
    return { fnd::String(kDGOperationSharpen_InputIntensity), fnd::String(kDGOperationSharpen_InputRadius) };
}

double DGSharpenOperation::inputIntensity() const
{
    // Reads as 0 when there is no filter, which a caller cannot tell apart from a stored 0.
    return filter_ ? filter_->valueForKey(kDGOperationSharpen_InputIntensity).doubleValue() : 0;
}

void DGSharpenOperation::setInputIntensity(double intensity)
{
    // Without a filter the new value is dropped silently.
    if (filter_)
        filter_->setValue(fnd::Value(intensity), kDGOperationSharpen_InputIntensity);
}

double DGSharpenOperation::inputRadius() const
{
    return filter_ ? filter_->valueForKey(kDGOperationSharpen_InputRadius).doubleValue() : 0;
}

void DGSharpenOperation::setInputRadius(double radius)
{
    if (filter_)
        filter_->setValue(fnd::Value(radius), kDGOperationSharpen_InputRadius);
}

fnd::Ref<ci::Image> DGSharpenOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    const double factor = static_cast<float>(scalingFactorFromOptions(options));
    // The limit of 0.2 is applied after scaling: radius 1 gives 0.5 at factor 0.5, but at factor
    // 0.1 the product 0.1 is raised to 0.2. A stored radius of 0 also renders with 0.2. The stored
    // value is the full-size one, so it must not be replaced by the scaled result.
    return dgImageThroughFilterWithScaledInput(
        filter_.get(), image, kDGOperationSharpen_InputRadius, renderRadius(inputRadius(), factor));
}

fnd::Ref<fnd::Object> DGSharpenOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGSharpenOperation>(DGUpgradeableOperation::copy());
    // Gives the copy separate intensity and radius values, as both are stored in the filter.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
