// Upgradeable operations: the legacy stored form with its per-filter keyed
// archives, read defensively.

#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"

#include "appkit/Color.hpp"
#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The value made fit for the filter input, or nil when it is of another kind.
fnd::Value legacyValueForFilterInput(const ci::Filter& filter, std::string_view key, const fnd::Value& value)
{
    fnd::Ref<fnd::Dictionary> attributes
        = filter.attributes()->objectForKey(fnd::Value(key)).asDictionary();
    const fnd::String cls = attributes
        ? attributes->objectForKey(fnd::Value(ci::kCIAttributeClass)).stringValue()
        : fnd::String();
    if (cls == "NSNumber") {
        if (!value.isNumber() || !std::isfinite(value.doubleValue()))
            return fnd::Value();
        double number = value.doubleValue();
        fnd::Value minimum = attributes->objectForKey(fnd::Value(ci::kCIAttributeMin));
        fnd::Value maximum = attributes->objectForKey(fnd::Value(ci::kCIAttributeMax));
        if (minimum.isNumber() && number < minimum.doubleValue())
            return minimum;
        if (maximum.isNumber() && number > maximum.doubleValue())
            return maximum;
        return value;
    }
    if (cls == "CIVector")
        return value.is<ci::Vector>() ? value : fnd::Value();
    if (cls == "CIColor") {
        if (value.is<ci::Color>())
            return value;
        if (fnd::Ref<appkit::Color> colour = value.as<appkit::Color>()) {
            double r = 0, g = 0, b = 0, a = 0;
            colour->getRed(&r, &g, &b, &a);
            return fnd::Value(ci::Color::colorWithRed(r, g, b, a));
        }
        return fnd::Value();
    }
    if (cls == "NSString")
        return value.isString() ? value : fnd::Value();
    return fnd::Value(); // images and other kinds never come from a stored photo
}

} // namespace

FND_DEFINE_CLASS(DGUpgradeableOperation)

fnd::String DGUpgradeableOperation::_filterSettingsKey(const ci::Filter* filter)
{
    if (!filter)
        return "Settings";
    fnd::String name = filter->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).stringValue();
    if (name.isEmpty())
        name = filter->name();
    std::string key(name.utf8());
    if (key.starts_with("DG"))
        key.replace(0, 2, "KM");
    return fnd::String(key + "-Settings");
}

void DGUpgradeableOperation::_copyAttributesFromDictionary(
    const fnd::Dictionary* dictionary, ci::Filter* filter)
{
    if (!dictionary || !filter)
        return;
    const fnd::String archiveKey = _filterSettingsKey(filter);
    fnd::Ref<fnd::Data> data = dictionary->objectForKey(fnd::Value(archiveKey)).asData();
    if (!data)
        return;
    fnd::Ref<fnd::Dictionary> values = dgDecodeLegacyArchive(*data, className(), archiveKey);
    if (!values)
        return;
    const std::vector<fnd::String> filterKeys = filter->inputKeys();
    const std::vector<fnd::String> operationKeys = inputKeys();
    std::string ignored;
    for (const auto& entry : *values) {
        const fnd::String key = entry.key.isString() ? entry.key.asString() : fnd::String();
        if (key == "inputImage")
            continue;
        fnd::Value value;
        if (!key.isEmpty() && std::find(filterKeys.begin(), filterKeys.end(), key) != filterKeys.end())
            value = legacyValueForFilterInput(*filter, key.utf8(), entry.value);
        if (!value.hasValue()) {
            ignored += ignored.empty() ? "" : ", ";
            ignored += key.isEmpty() ? std::string("(not a name)") : std::string(key.utf8());
            continue;
        }
        const bool announce
            = std::find(operationKeys.begin(), operationKeys.end(), key) != operationKeys.end();
        if (announce)
            willChangeValueForKey(key.utf8());
        try {
            filter->setValue(value, key.utf8());
        } catch (const fnd::Exception& e) {
            ignored += ignored.empty() ? "" : ", ";
            ignored += std::string(key.utf8());
        }
        if (announce)
            didChangeValueForKey(key.utf8());
    }
    if (!ignored.empty())
        fnd::log("%s: legacy \"%@\" entries ignored: %s", className(), archiveKey, ignored);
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
    setEnabled(enabled.isNumber() && enabled.boolValue());
    for (ci::Filter* filter : _filters())
        _copyAttributesFromDictionary(dictionary, filter);
}
