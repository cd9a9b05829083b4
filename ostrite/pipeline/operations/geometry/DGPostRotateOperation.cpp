// The rotation after the crop after rotation.

#include "ostrite/pipeline/operations/geometry/DGPostRotateOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/geometry/DGGeometryOperationKeys.hpp"

namespace {

// Keeps a rotation in degrees as a plain member, with no filter behind it. The property set up
// here ties the input key to the getter and setter, so writes by key and direct calls change the
// same rotation_. The image passes through unchanged, and the angle is exposed through the
// geometry interface instead.
void setUpDGPostRotateOperationClass(fnd::ClassBuilder<DGPostRotateOperation>& builder)
{
    builder.property(std::string(kDGOperationPostRotate_InputRotation), &DGPostRotateOperation::rotationDegrees,
        &DGPostRotateOperation::setInputRotation);
}

} // namespace

FND_DEFINE_CLASS(DGPostRotateOperation, setUpDGPostRotateOperationClass)

fnd::Ref<DGPostRotateOperation> DGPostRotateOperation::create()
{
    auto operation = fnd::make<DGPostRotateOperation>();
    operation->init();
    return operation;
}

bool DGPostRotateOperation::init()
{
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGPostRotateOperation::attributes() const
{
    // Built once, on the first call, and then shared by every instance, so the display name keeps
    // the localisation of that moment.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_PostRotate) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_PostRotate) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_PostRotate)) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGPostRotateOperation::inputKeys() const
{
    return { fnd::String(kDGOperationPostRotate_InputRotation) };
}

void DGPostRotateOperation::setNilValueForKey(std::string_view key)
{
    // An unsigned member cannot hold nil, so nil becomes 0 degrees. Nil for another key is dropped
    // here and does not reach the base.
    if (key == kDGOperationPostRotate_InputRotation)
        rotation_ = 0;
}

void DGPostRotateOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    // Null, or a dictionary without the identifier, leaves both the angle and the enabled flag as
    // they were.
    if (dictionary && dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue())
        DGOperation::applySettingsDictionary(dictionary);
}

fnd::String DGPostRotateOperation::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::String::format("%@\n%@Rotation: %d", DGOperation::descriptionWithPrefix(prefix), prefix + "\t",
        static_cast<int>(rotation_));
}
