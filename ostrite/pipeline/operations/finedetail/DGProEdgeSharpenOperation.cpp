// The edge sharpen operation.

#include "ostrite/pipeline/operations/finedetail/DGProEdgeSharpenOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/core/pixels/DGToneFunctions.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Sharpens edges with an engine filter while showing its settings on a 0 to 1 scale. Sharpness and
// edge scale are registered properties whose accessors convert to and from the filter's own scale;
// falloff has no accessor and reaches the filter unconverted through the undefined-key methods.
// The filter therefore holds all the settings, in its own units. Rendering works in those units
// too: processImage scales the stored sharpness, not the slider value. This factor is the ratio
// between stored and shown edge scale, so a shown 0.22 is stored as 1.21.
constexpr float kEdgeScaleFactor = 5.5f;

void setUpDGProEdgeSharpenOperationClass(fnd::ClassBuilder<DGProEdgeSharpenOperation>& builder)
{
    using Op = DGProEdgeSharpenOperation;
    builder
        .property(std::string(kDGOperationProEdgeSharpen_InputSharpness), &Op::inputSharpness, &Op::setInputSharpness)
        .property(std::string(kDGOperationProEdgeSharpen_InputEdgeScale), &Op::inputEdgeScale, &Op::setInputEdgeScale);
}

// The three inputs differ only in their default; the range is 0 to 1 and the identity 0 for each.
// For sharpness and edge scale these are shown values, before conversion.
fnd::Value edgeSharpenAttributes(double defaultValue)
{
    return dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
        { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) }, { kDGAttributeDefault, fnd::Value(defaultValue) },
        { kDGAttributeIdentity, fnd::Value(0.0) }, { kDGAttributeMin, fnd::Value(0.0) },
        { kDGAttributeMax, fnd::Value(1.0) } });
}

} // namespace

FND_DEFINE_CLASS(DGProEdgeSharpenOperation, setUpDGProEdgeSharpenOperationClass)

DGProEdgeSharpenOperation::DGProEdgeSharpenOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ProEdgeSharpen, "DGProEdgeSharpenOperation");
}

fnd::Ref<DGProEdgeSharpenOperation> DGProEdgeSharpenOperation::create()
{
    auto operation = fnd::make<DGProEdgeSharpenOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGProEdgeSharpenOperation::init()
{
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGProEdgeSharpenOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ProEdgeSharpen) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ProEdgeSharpen) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_ProEdgeSharpen)) },
            { fnd::Value(kDGOperationProEdgeSharpen_InputSharpness), edgeSharpenAttributes(0.81) },
            { fnd::Value(kDGOperationProEdgeSharpen_InputEdgeScale), edgeSharpenAttributes(0.22) },
            { fnd::Value(kDGOperationProEdgeSharpen_InputFalloff), edgeSharpenAttributes(0.69) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGProEdgeSharpenOperation::inputKeys() const
{
    return { fnd::String(kDGOperationProEdgeSharpen_InputSharpness), fnd::String(kDGOperationProEdgeSharpen_InputEdgeScale),
        fnd::String(kDGOperationProEdgeSharpen_InputFalloff) };
}

float DGProEdgeSharpenOperation::inputSharpness() const
{
    // The stored value is in the filter's units; halving it undoes the doubling in
    // setInputSharpness before the taper is reversed. The two methods must change together, or a
    // value read back and set again would drift.
    const float stored = filter_ ? filter_->valueForKey(kDGOperationProEdgeSharpen_InputSharpness).floatValue() : 0;
    return static_cast<float>(DGNonlinearToLinear(10, stored * 0.5f));
}

void DGProEdgeSharpenOperation::setInputSharpness(float sharpness)
{
    if (filter_)
        filter_->setValue(fnd::Value(static_cast<double>(static_cast<float>(2 * DGLinearToNonlinear(10, sharpness)))),
            kDGOperationProEdgeSharpen_InputSharpness);
}

float DGProEdgeSharpenOperation::inputEdgeScale() const
{
    return filter_ ? filter_->valueForKey(kDGOperationProEdgeSharpen_InputEdgeScale).floatValue() / kEdgeScaleFactor : 0;
}

void DGProEdgeSharpenOperation::setInputEdgeScale(float scale)
{
    if (filter_)
        filter_->setValue(fnd::Value(static_cast<double>(scale * kEdgeScaleFactor)), kDGOperationProEdgeSharpen_InputEdgeScale);
}

fnd::Value DGProEdgeSharpenOperation::valueForUndefinedKey(std::string_view key) const
{
    // Falloff arrives here because it is not a registered property. The test also accepts the
    // sharpness and edge scale keys, and for those this path would give the filter's raw value,
    // without the conversion their getters make.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        return filter_->valueForKey(key);
    return DGUpgradeableOperation::valueForUndefinedKey(key);
}

void DGProEdgeSharpenOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    // Without a filter even the known keys go to the base class, as they do when reading.
    if (filter_ && (dgContainsKey(inputKeys(), key) || dgContainsKey(outputKeys(), key)))
        filter_->setValue(value, key);
    else
        DGUpgradeableOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGProEdgeSharpenOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // Needed because the stored sharpness is read straight from the filter below.
    if (!filter_)
        return nullptr;
    const float factor = static_cast<float>(scalingFactorFromOptions(options));
    // Read directly, since inputSharpness() would return the slider value and the filter expects
    // its own scale. A stored 1.2 with a factor of 0.5 renders with 0.6; edge scale and falloff
    // are left as they are.
    const float sharpness = filter_->valueForKey(kDGOperationProEdgeSharpen_InputSharpness).floatValue();
    return dgImageThroughFilterWithScaledInput(
        filter_.get(), image, kDGOperationProEdgeSharpen_InputSharpness, factor * sharpness);
}

fnd::Ref<fnd::Object> DGProEdgeSharpenOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGProEdgeSharpenOperation>(DGUpgradeableOperation::copy());
    // Sharpness, edge scale and falloff all live in the filter, so the copy needs its own to be
    // adjusted independently.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}
