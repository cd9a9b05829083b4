// The operation's summaries (the text the host shows for an adjustment),
// defaults and identity values, and localisation.

#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/NumberFormatter.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

namespace {

// Value texts longer than this are replaced by the framework's alternate string.
constexpr size_t kDGSummaryValueLimit = 64;

} // namespace

// The bundle is looked up from the object's runtime class, so a kind that lives in a plug-in finds
// its strings in its own bundle. Without a bundle the key itself is returned as the text.
fnd::String DGOperation::localizedStringFor(const fnd::String& key) const
{
    if (fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(objectClass()))
        return bundle->localizedStringForKey(key, fnd::String(), _stringsTableName());
    return key;
}

// Gives "name (value)", or an empty string when the input cannot be read or its menu value has no
// label. The value text comes from the first source that yields one: menu label, then the
// attributes' formatter, then a plain rendering. A real 0.5 without a formatter on an input named
// "Amount" reads "Amount (0.50)".
fnd::String DGOperation::summaryForInputKey(const fnd::String& key) const
{
    fnd::Value value;
    try {
        value = valueForKey(key.utf8());
    } catch (const fnd::Exception&) {
        return fnd::String();
    }
    fnd::Ref<fnd::Dictionary> attrs = attributesForInputKey(key.utf8());
    fnd::String text;
    bool haveText = false;
    if (attrs
        && attrs->objectForKey(fnd::Value(kDGAttributeInterfaceType)).asString()
            == kDGInterfaceMenu) {
        // A menu value outside its label list has no text: the input gets no summary.
        fnd::Ref<fnd::Array> labels
            = attrs->objectForKey(fnd::Value(kDGAttributeMenuLabelKeys)).asArray();
        const int64_t index = value.integerValue();
        // With three labels the indexes 0 to 2 are valid, and 3 or -1 gives no summary. The sign
        // is tested before the cast to unsigned, and the type test rejects whatever integerValue
        // made of a value that is not a number.
        if (!labels || !value.isNumber() || index < 0
            || static_cast<uint64_t>(index) >= labels->count())
            return fnd::String();
        text = localizedStringFor(labels->objectAtIndex(static_cast<size_t>(index)).stringValue());
        haveText = true;
    }
    if (!haveText && attrs) {
        if (auto formatter
            = attrs->objectForKey(fnd::Value(kDGAttributeFormatter)).as<fnd::NumberFormatter>()) {
            // A formatter may decline the value; haveText then stays false and the plain rendering
            // below takes over.
            if (std::optional<fnd::String> formatted = formatter->stringFromNumber(value)) {
                text = *formatted;
                haveText = true;
            }
        }
    }
    if (!haveText) {
        if (value.isReal())
            text = fnd::String::format("%.2f", value.doubleValue());
        else
            text = value.description();
    }
    // Only the value text is replaced, so the input's name still appears. A text of exactly 64 is
    // kept; 65 is too long.
    if (text.length() > kDGSummaryValueLimit)
        text = Ostrite::localizedStringForKey(fnd::String(kDGSummaryTooLongKey));
    return fnd::String::format("%@ (%@)", localizedStringFor(key), text);
}

fnd::String DGOperation::summaryForInputKeys(const std::vector<fnd::String>& keys) const
{
    fnd::String result;
    for (const fnd::String& key : keys) {
        fnd::String one = summaryForInputKey(key);
        // Empty summaries are dropped before joining, so no stray separators appear: if the second
        // of three inputs has none, the result has the form "A (1), C (3)".
        if (one.isEmpty())
            continue;
        result = result.isEmpty() ? one : result + ", " + one;
    }
    return result;
}

// Lists the visible inputs that differ from their defaults, or the default-settings text if there
// are none. With a mask the brushing text is put in front; no separator is added here, so any
// spacing must be part of that localised string.
fnd::String DGOperation::summary() const
{
    std::vector<fnd::String> changed;
    for (const fnd::String& key : inputKeys()) {
        if (key == kDGInputImageKey)
            continue;
        fnd::Value value;
        try {
            value = valueForKey(key.utf8());
        } catch (const fnd::Exception&) {
            continue;
        }
        // An input that declares no default is compared with an empty value, so once it holds
        // something it counts as changed.
        if (value.isEqual(defaultValueForInputKey(key.utf8())))
            continue;
        fnd::Ref<fnd::Dictionary> attrs = attributesForInputKey(key.utf8());
        // Hidden inputs are left out here but still count in isDefault(). An operation whose only
        // change is a hidden input thus shows the default-settings text while isDefault() answers
        // false.
        if (attrs && attrs->objectForKey(fnd::Value(kDGAttributeHidden)).boolValue())
            continue;
        changed.push_back(key);
    }
    fnd::String text;
    if (mask_)
        text = Ostrite::localizedStringForKey(fnd::String(kDGSummaryBrushingKey));
    if (changed.empty())
        return text + Ostrite::localizedStringForKey(fnd::String(kDGSummaryDefaultSettingsKey));
    return text + summaryForInputKeys(changed);
}

// Empty when the input has no attributes or declares no default. Callers treat that differently:
// setDefaults passes the empty value on to setValue, while isDefault accepts it as matching an
// empty input.
fnd::Value DGOperation::defaultValueForInputKey(std::string_view key) const
{
    fnd::Ref<fnd::Dictionary> attrs = attributesForInputKey(key);
    return attrs ? attrs->objectForKey(fnd::Value(kDGAttributeDefault)) : fnd::Value();
}

fnd::Value DGOperation::identityValueForInputKey(std::string_view key) const
{
    fnd::Ref<fnd::Dictionary> attrs = attributesForInputKey(key);
    return attrs ? attrs->objectForKey(fnd::Value(kDGAttributeIdentity)) : fnd::Value();
}

void DGOperation::setDefaults()
{
    // Description notices are held back during the loop, so resetting many inputs ends in one
    // _postChangeActionsForKey call without a key.
    notifyDescriptionChanged_ = false;
    for (const fnd::String& key : inputKeys()) {
        if (key == kDGInputImageKey)
            continue;
        try {
            setValue(defaultValueForInputKey(key.utf8()), key.utf8());
        } catch (const fnd::Exception&) {
            // A scalar input without a default keeps its value (nil cannot be set on it).
        }
    }
    notifyDescriptionChanged_ = true;
    _postChangeActionsForKey(std::nullopt);
}

// Moves only the inputs that declare an identity value; the others keep what they have. Unlike
// setDefaults, it neither holds back notices nor catches a refused value, so an exception from
// setValue reaches the caller.
void DGOperation::setIdentity()
{
    for (const fnd::String& key : inputKeys()) {
        fnd::Value identity = identityValueForInputKey(key.utf8());
        if (identity.hasValue())
            setValue(identity, key.utf8());
    }
}

bool DGOperation::isDefault() const
{
    const std::vector<fnd::String> keys = inputKeys();
    // An operation without inputs is never reported as default, although summary() gives it the
    // default-settings text.
    if (keys.empty())
        return false;
    for (const fnd::String& key : keys) {
        fnd::Value value;
        try {
            value = valueForKey(key.utf8());
        } catch (const fnd::Exception&) {
            value
                = fnd::Value(); // a key without a value ("inputImage" of most kinds) reads as none
        }
        fnd::Value defaultValue = defaultValueForInputKey(key.utf8());
        // Two values that _isEmpty accepts count as equal without asking isEqual. If only one side
        // is empty, the comparison below decides.
        if (_isEmpty(value) && _isEmpty(defaultValue))
            continue;
        if (!value.isEqual(defaultValue))
            return false;
    }
    return true;
}
