// The sepia tone operation.

#include "ostrite/pipeline/operations/color/DGSepiaToneOperation.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"

namespace {

// Registers "inputIntensity" with the accessors, so that access by key ends in the filter's own
// value.
void setUpDGSepiaToneOperationClass(fnd::ClassBuilder<DGSepiaToneOperation>& builder)
{
    builder.property(std::string(kDGOperationSepiaTone_InputIntensity), &DGSepiaToneOperation::inputIntensity,
        &DGSepiaToneOperation::setInputIntensity);
}

} // namespace

FND_DEFINE_CLASS(DGSepiaToneOperation, setUpDGSepiaToneOperationClass)

DGSepiaToneOperation::DGSepiaToneOperation()
{
    // May be null; the accessors check for it, and init() returns false in that case.
    filter_ = ci::filterWithName("CISepiaTone");
    if (filter_)
        filter_->setDefaults();
}

fnd::Ref<DGSepiaToneOperation> DGSepiaToneOperation::create()
{
    auto operation = fnd::make<DGSepiaToneOperation>();
    // The outcome of init() is not returned; filter() tells a caller whether the filter was found.
    operation->init();
    return operation;
}

bool DGSepiaToneOperation::init()
{
    setDefaults();
    return filter_ != nullptr;
}

fnd::Ref<fnd::Dictionary> DGSepiaToneOperation::attributes() const
{
    // Made once, on the first call, and shared by all instances. The default of 1 is full toning
    // while the identity is 0, so a fresh operation is meant to change the image, unlike one at
    // its identity.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_SepiaTone) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_SepiaTone) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_SepiaTone)) },
            { fnd::Value(kDGOperationSepiaTone_InputIntensity),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(0.0) }, { kDGAttributeMax, fnd::Value(1.0) } }) },
        });
    }();
    return all;
}

// The operation keeps no intensity of its own, so the filter is the single source. Without one the
// result is 0, the identity.
double DGSepiaToneOperation::inputIntensity() const
{
    return filter_ ? filter_->valueForKey(kDGOperationSepiaTone_InputIntensity).doubleValue() : 0;
}

// The value is handed on unchanged; the range 0 to 1 is only declared in attributes(). Without a
// filter the call does nothing.
void DGSepiaToneOperation::setInputIntensity(double intensity)
{
    if (filter_)
        filter_->setValue(fnd::Value(intensity), kDGOperationSepiaTone_InputIntensity);
}

fnd::Ref<ci::Image> DGSepiaToneOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    // The intensity needs no transfer before rendering, as the setter already wrote it into the
    // filter. The options are not used.
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGSepiaToneOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGSepiaToneOperation>(DGUpgradeableOperation::copy());
    // The intensity lives in the filter, so a separate filter is what keeps later changes to the
    // copy and the original apart.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
