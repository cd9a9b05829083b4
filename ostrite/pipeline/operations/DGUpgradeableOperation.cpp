// Upgradeable operations: the legacy stored form with its per-filter keyed
// archives, read defensively.

#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"

#include "fnd/ClassInfo.hpp"

// Sorts stored dictionaries by form: one with an identifier goes to the base class, any other is
// read as legacy, first the enabled flag and then one archive for each filter that _filters()
// returns. A null dictionary changes nothing.
FND_DEFINE_CLASS(DGUpgradeableOperation)

fnd::String DGUpgradeableOperation::_filterSettingsKey(const ci::Filter* filter)
{
    return dgLegacyFilterSettingsKey(filter);
}

void DGUpgradeableOperation::_copyAttributesFromDictionary(const fnd::Dictionary* dictionary, ci::Filter* filter)
{
    dgCopyLegacyFilterSettings(*this, dictionary, filter);
}

void DGUpgradeableOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGOperation::applySettingsDictionary(dictionary);
        return;
    }
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kDGLegacyOperationIsEnabledKey));
    // A legacy dictionary whose flag is missing or not a number turns the operation off, even if
    // it was on before.
    setEnabled(enabled.isNumber() && enabled.boolValue());
    for (ci::Filter* filter : _filters())
        _copyAttributesFromDictionary(dictionary, filter);
}
