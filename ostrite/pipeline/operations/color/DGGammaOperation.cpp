// The gamma operation.

#include "ostrite/pipeline/operations/color/DGGammaOperation.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"

#include <cmath>

namespace {

// Registers "inputPower" with the accessor pair rather than with the filter, so access by key gets
// the same reciprocal conversion as a direct call.
void setUpDGGammaOperationClass(fnd::ClassBuilder<DGGammaOperation>& builder)
{
    builder.property(std::string(kDGOperationGamma_InputPower), &DGGammaOperation::inputPower,
        &DGGammaOperation::setInputPower);
}

} // namespace

FND_DEFINE_CLASS(DGGammaOperation, setUpDGGammaOperationClass)

DGGammaOperation::DGGammaOperation()
{
    // The lookup can give null, so the accessors test filter_ before use and init() reports the
    // absence as false.
    filter_ = ci::filterWithName("CIGammaAdjust");
    if (filter_)
        filter_->setDefaults();
}

fnd::Ref<DGGammaOperation> DGGammaOperation::create()
{
    auto operation = fnd::make<DGGammaOperation>();
    // The result of init() is not passed on: an operation comes back even without a filter, and
    // filter() is then null.
    operation->init();
    return operation;
}

bool DGGammaOperation::init()
{
    setDefaults();
    return filter_ != nullptr;
}

fnd::Ref<fnd::Dictionary> DGGammaOperation::attributes() const
{
    // Built on the first call and shared by every instance, so the display name stays as it was
    // localised then.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Gamma) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Gamma) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Gamma)) },
            { fnd::Value(kDGOperationGamma_InputPower),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
                    { kDGAttributeDefault, fnd::Value(1.0) }, { kDGAttributeIdentity, fnd::Value(1.0) },
                    { kDGAttributeMin, fnd::Value(0.1) }, { kDGAttributeMax, fnd::Value(3.0) },
                    { kDGAttributeSliderMin, fnd::Value(0.1) }, { kDGAttributeSliderMax, fnd::Value(3.0) } }) },
        });
    }();
    return all;
}

float DGGammaOperation::inputPower() const
{
    // Without a filter the power reads as 1, the identity.
    const float power = filter_ ? filter_->valueForKey(kDGOperationGamma_InputPower).floatValue() : 1.0f;
    // A filter power of 0.5 reads as 2; a stored 0 reads as 0 instead of dividing by it.
    return power != 0 ? 1.0f / power : 0.0f;
}

void DGGammaOperation::setInputPower(float power)
{
    // Zero has no finite reciprocal, and a NaN would pass straight into the filter. The earlier
    // power stays in force.
    if (!std::isfinite(power) || power == 0) {
        fnd::log("DGGammaOperation: power %g ignored", static_cast<double>(power));
        return;
    }
    if (filter_)
        filter_->setValue(fnd::Value(1.0f / power), kDGOperationGamma_InputPower);
}

fnd::Ref<ci::Image> DGGammaOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGGammaOperation::copy() const
{
    // The cast lets a failed base copy through as null. The filter must be replaced by a copy,
    // because it holds the power: sharing it would let a change to one operation alter the other.
    auto copied = fnd::dynamicRefCast<DGGammaOperation>(DGOperation::copy());
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
