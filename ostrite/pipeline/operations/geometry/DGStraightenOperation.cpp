// The straighten operation.

#include "ostrite/pipeline/operations/geometry/DGStraightenOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGGeometryOperationKeys.hpp"

#include <cmath>

namespace {

// Holds a straightening angle in degrees and restores it from either of two forms of saved
// settings. A dictionary that carries the operation identifier goes to the base's archive path,
// while one without it is read as the legacy form, through the key below and the legacy enabled
// key. The image is returned untouched, and the angle is exposed through the geometry interface.
constexpr std::string_view kLegacyStraightenRotationKey = "KMStraightenCropRotationKey";

void setUpDGStraightenOperationClass(fnd::ClassBuilder<DGStraightenOperation>& builder)
{
    builder.property(std::string(kDGOperationStraighten_InputRotation),
        &DGStraightenOperation::rotation, &DGStraightenOperation::setInputRotation);
}

} // namespace

FND_DEFINE_CLASS(DGStraightenOperation, setUpDGStraightenOperationClass)

fnd::Ref<DGStraightenOperation> DGStraightenOperation::create()
{
    auto operation = fnd::make<DGStraightenOperation>();
    operation->init();
    return operation;
}

bool DGStraightenOperation::init()
{
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGStraightenOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Straighten) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Straighten) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Straighten)) },
            { fnd::Value(kDGOperationStraighten_InputRotation),
                dgNumberAttributes({ { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceCustomView) },
                    { kDGAttributeCustomViewIdentifier, fnd::Value("DGStraightenCustomViewIdentifier") },
                    { kDGAttributeDefault, fnd::Value(0.0) }, { kDGAttributeIdentity, fnd::Value(0.0) },
                    { kDGAttributeMin, fnd::Value(-20.0) }, { kDGAttributeMax, fnd::Value(20.0) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGStraightenOperation::inputKeys() const
{
    return { fnd::String(kDGOperationStraighten_InputRotation) };
}

fnd::Ref<DGCustomViewController> DGStraightenOperation::controllerForCustomViewIdentifier(const fnd::String&)
{
    // The identifier is ignored, so any custom view request asks for the same class. The cast
    // gives null when the object is not a DGCustomViewController, so callers must be ready for a
    // null result.
    return fnd::dynamicRefCast<DGCustomViewController>(
        fnd::ClassRegistry::shared().createInstance("DGStraightenViewController"));
}

void DGStraightenOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    // Only the presence of the identifier selects the current form; its value is not compared. The
    // early return matters, because the legacy code below would switch the operation off when its
    // own enabled key is absent.
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGOperation::applyArchiveDictionary(dictionary);
        return;
    }
    fnd::Value rotation = dictionary->objectForKey(fnd::Value(kLegacyStraightenRotationKey));
    // The finite test comes before the clamp because std::clamp lets NaN through and would turn
    // infinity into a full 20 degrees. A stored 35 becomes 20, -27.5 becomes -20 and 3.5 stays. A
    // missing or non-numeric value keeps the current angle. The setter itself does not clamp.
    if (rotation.isNumber() && std::isfinite(rotation.doubleValue()))
        setValue(fnd::Value(std::clamp(rotation.doubleValue(), -20.0, 20.0)), kDGOperationStraighten_InputRotation);
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kDGLegacyOperationIsEnabledKey));
    // A legacy dictionary without a numeric flag disables the operation, even when it supplied a
    // valid angle.
    setEnabled(enabled.isNumber() && enabled.boolValue());
}

fnd::String DGStraightenOperation::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::String::format("%@\n%@Rotation: %g", DGOperation::descriptionWithPrefix(prefix),
        prefix + "\t", static_cast<double>(rotation_));
}
