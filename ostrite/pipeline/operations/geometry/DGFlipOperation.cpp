// The flip operation.

#include "ostrite/pipeline/operations/geometry/DGFlipOperation.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/geometry/DGGeometryOperationKeys.hpp"

#include <limits>

namespace {

// Stores one integer naming the kind of mirror and leaves images untouched. The value is published
// as a menu input and can be set by key or from a settings dictionary. Dictionaries carrying the
// operation identifier go straight to the base class; older ones have their flip type read here
// first and are then passed to the base as well.
void setUpDGFlipOperationClass(fnd::ClassBuilder<DGFlipOperation>& builder)
{
    // The getter bound here is flipType, whose int32_t matches the setter; inputFlipType returns
    // int64_t.
    builder.property(std::string(kDGOperationFlip_InputFlipType), &DGFlipOperation::flipType,
        &DGFlipOperation::setInputFlipType);
}

} // namespace

FND_DEFINE_CLASS(DGFlipOperation, setUpDGFlipOperationClass)

fnd::Ref<DGFlipOperation> DGFlipOperation::create()
{
    auto operation = fnd::make<DGFlipOperation>();
    operation->init();
    return operation;
}

bool DGFlipOperation::init()
{
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGFlipOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // The menu labels stand in the order of the types 0, 1 and 2, so reordering them would
        // break that match.
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Flip) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Flip) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Flip)) },
            { fnd::Value(kDGOperationFlip_InputFlipType),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeInteger) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceMenu) },
                    { kDGAttributeDefault, fnd::Value(0) }, { kDGAttributeIdentity, fnd::Value(0) },
                    { kDGAttributeMenuLabelKeys,
                        fnd::Value(fnd::Array::create({ fnd::Value("horizontalMenuItem"),
                            fnd::Value("verticalMenuItem"), fnd::Value("horizontalandverticalMenuItem") })) } }) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGFlipOperation::inputKeys() const
{
    return { fnd::String(kDGOperationFlip_InputFlipType) };
}

void DGFlipOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGUpgradeableOperation::applySettingsDictionary(dictionary);
        return;
    }
    fnd::Value type = dictionary->objectForKey(fnd::Value("inputType"));
    // Booleans are turned away explicitly, and the range is checked because the setter takes an
    // int32_t. If the value is missing or refused, the current flip type stays as it was.
    if (type.isNumber() && !type.isBool() && type.integerValue() >= std::numeric_limits<int32_t>::min()
        && type.integerValue() <= std::numeric_limits<int32_t>::max())
        setValue(type, kDGOperationFlip_InputFlipType);
    DGUpgradeableOperation::applySettingsDictionary(dictionary); // the enabled flag; no filters
}
