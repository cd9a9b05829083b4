// The operation's stored form: the settings and archive dictionaries the
// host keeps with each photo, and their reading. Stored dictionaries are
// outside data: entries of the wrong kind are taken as absent, values of
// the wrong class are skipped with a log line and numbers outside an input's
// hard range are clamped, so a bad entry never reaches a concrete setter.

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <cmath>

namespace {

// Whether a stored value is of the class an input's attributes name. Classes
// the process does not know cannot be checked and pass.
bool dgStoredValueIsOfClass(const fnd::Value& value, std::string_view className)
{
    // Numbers and strings are tested on the value itself, before the class registry is asked, so
    // these two checks work whether or not the registry knows the names.
    if (className == "NSNumber")
        return value.isNumber();
    if (className == "NSString")
        return value.isString();
    const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(className);
    if (!cls)
        return true;
    // A value that carries no object fails here, so once the class is known an empty value counts
    // as the wrong class. Instances of subclasses pass.
    fnd::Ref<fnd::Object> object = value.object();
    return object && object->isKindOfClass(*cls);
}

} // namespace

fnd::Ref<fnd::Dictionary> DGOperation::settingsDictionary() const
{
    return _settingsDictionaryWithArchiveKeys(false);
}

fnd::Ref<fnd::Dictionary> DGOperation::archiveDictionary() const
{
    return _settingsDictionaryWithArchiveKeys(true);
}

// Builds the one layout behind both public forms: the naming entries and the enabled flag at the
// top level, the inputs in a nested dictionary. _applySettingsDictionary reads the same keys back,
// so a key changed here must change there too, and dictionaries already stored would still carry
// the old one.
fnd::Ref<fnd::Dictionary> DGOperation::_settingsDictionaryWithArchiveKeys(bool archiveKeys) const
{
    auto result = fnd::Dictionary::createMutable();
    if (fnd::Ref<fnd::Dictionary> all = attributes()) {
        // An operation without an identifier or display name writes the
        // entries it has; the registry answers a placeholder for it on reading.
        for (std::string_view key :
            { kDGOperationClassName, kDGOperationIdentifier, kDGOperationDisplayName }) {
            fnd::Value value = all->objectForKey(fnd::Value(key));
            if (value.hasValue())
                result->setObject(value, fnd::Value(key));
        }
    }
    result->setObject(fnd::Value(isEnabled()), fnd::Value(kDGOperationEnabledKey));

    auto inputs = fnd::Dictionary::createMutable();
    for (const fnd::String& key : inputKeys()) {
        // The input image is the picture being processed, not a setting, so it stays out of the
        // stored form.
        if (key == kDGInputImageKey)
            continue;
        // Each input is read under its own handler: one that cannot be read costs only its own
        // entry, and the rest are still stored. An input without a value is left out, and on
        // reading a missing entry leaves the input as it is.
        try {
            fnd::Value value = valueForKey(key.utf8());
            if (value.hasValue())
                inputs->setObject(value, fnd::Value(key));
        } catch (const fnd::Exception& e) {
            fnd::log("%s: input \"%@\" not stored: %@", className(), key, e.reason());
        }
    }
    // Written after the loop and straight from the fields, so these values replace anything the
    // loop stored under the same keys. The waiting flag goes into both forms, while the use flag
    // is added here for an archive only.
    if (supportsAutoCalculatedValues()) {
        inputs->setObject(
            fnd::Value(inputWaitingForAutoValues_), fnd::Value(kDGInputWaitingForAutoValuesKey));
        if (archiveKeys)
            inputs->setObject(fnd::Value(inputUseAutoCalculatedValues_),
                fnd::Value(kDGInputUseAutoCalculatedValuesKey));
    }
    result->setObject(fnd::Value(inputs), fnd::Value(kDGOperationInputKeysKey));
    return result;
}

void DGOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    _applySettingsDictionary(dictionary, false);
}

// The presence of an identifier is what marks the current archive form; its value is not compared
// with this operation's own kind. A null dictionary takes the other branch, where the base reading
// returns without a change.
void DGOperation::applyArchiveDictionary(const fnd::Dictionary* dictionary)
{
    if (dictionary && dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue())
        _applySettingsDictionary(dictionary, true);
    else
        applySettingsDictionary(dictionary); // the legacy form, read by the concrete class
}

// Gives back the value to set, or an empty value when the entry must be skipped. Class comes
// first, then NaN, then range. With a minimum of 0 and a maximum of 100, a stored 150 comes back
// as 100, -5 as 0 and 40 unchanged. An input without attributes is not checked at all.
fnd::Value DGOperation::checkedStoredValue(const fnd::Value& value, std::string_view key) const
{
    fnd::Ref<fnd::Dictionary> attrs = attributesForInputKey(key);
    if (!attrs)
        return value;
    fnd::Value cls = attrs->objectForKey(fnd::Value(kDGAttributeClass));
    if (cls.isString() && !dgStoredValueIsOfClass(value, cls.asString().utf8())) {
        fnd::log("%s: stored value for \"%s\" is not a %@; skipped", className(), key, cls);
        return fnd::Value();
    }
    // Range limits apply to plain numbers only; booleans and other objects are finished once their
    // class has been accepted.
    if (!value.isNumber() || value.isBool())
        return value;
    const double number = value.doubleValue();
    // NaN compares false with both bounds, so without this test it would pass the clamping below
    // and reach the setter.
    if (std::isnan(number)) {
        fnd::log("%s: stored value for \"%s\" is not a number; skipped", className(), key);
        return fnd::Value();
    }
    fnd::Value minimum = attrs->objectForKey(fnd::Value(kDGAttributeMin));
    fnd::Value maximum = attrs->objectForKey(fnd::Value(kDGAttributeMax));
    // Each bound is optional and is tested separately, so an input may be limited on one side
    // only. The bound returned is the attribute's own value, not a converted copy of the number.
    if (minimum.isNumber() && number < minimum.doubleValue()) {
        fnd::log("%s: stored value %@ for \"%s\" is below its minimum %@; clamped", className(),
            value, key, minimum);
        return minimum;
    }
    if (maximum.isNumber() && number > maximum.doubleValue()) {
        fnd::log("%s: stored value %@ for \"%s\" is above its maximum %@; clamped", className(),
            value, key, maximum);
        return maximum;
    }
    return value;
}

// Walks the operation's own input keys, not the dictionary's, so entries for unknown inputs are
// ignored and inputs without an entry keep their current values. Applying a partial dictionary
// therefore overlays the present state; it does not reset it to defaults first.
void DGOperation::_applySettingsDictionary(const fnd::Dictionary* dictionary, bool assignAutoKeys)
{
    if (!dictionary)
        return;
    // Holds back the description notice while many inputs change; the single
    // _postChangeActionsForKey call at the end stands for them all. The null check comes before
    // this, so a null dictionary neither touches the flag nor posts anything.
    notifyDescriptionChanged_ = false;
    fnd::Ref<fnd::Dictionary> inputs
        = dictionary->objectForKey(fnd::Value(kDGOperationInputKeysKey)).asDictionary();
    if (inputs) {
        for (const fnd::String& key : inputKeys()) {
            const std::string_view name = key.utf8();
            fnd::Value stored = inputs->objectForKey(fnd::Value(key));
            // With assignAutoKeys set, the two automatic-value flags are written directly to their
            // fields instead of through setValue. The willChange and didChange calls around each
            // assignment must therefore be made by hand, or observers of the key would miss the
            // change.
            if (assignAutoKeys && name == kDGInputWaitingForAutoValuesKey) {
                if (!stored.isNumber())
                    continue;
                willChangeValueForKey(name);
                inputWaitingForAutoValues_ = stored.boolValue();
                didChangeValueForKey(name);
                // Done after the flag is assigned and only when it came back true: an operation
                // archived while still waiting for its automatic values takes up its calculator
                // again.
                if (inputWaitingForAutoValues_)
                    adoptPendingCalculator(autoValuesCalculator());
            } else if (assignAutoKeys && name == kDGInputUseAutoCalculatedValuesKey) {
                if (!stored.isNumber())
                    continue;
                willChangeValueForKey(name);
                inputUseAutoCalculatedValues_ = stored.boolValue();
                didChangeValueForKey(name);
            } else if (stored.hasValue()) {
                // An empty result means that the entry was refused and already logged, so the
                // input keeps its value and the loop moves on.
                fnd::Value checked = checkedStoredValue(stored, name);
                if (!checked.hasValue())
                    continue;
                try {
                    setValue(checked, name);
                } catch (const fnd::Exception& e) {
                    fnd::log(
                        "%s: stored value for \"%s\" refused: %@", className(), name, e.reason());
                }
            }
        }
    }
    // Read outside the inputs block, so the enabled state is restored even when the dictionary has
    // no inputs entry. A missing or non-numeric entry leaves the present state alone.
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kDGOperationEnabledKey));
    if (enabled.isNumber())
        setEnabled(enabled.boolValue());
    notifyDescriptionChanged_ = true;
    _postChangeActionsForKey(std::nullopt);
}
