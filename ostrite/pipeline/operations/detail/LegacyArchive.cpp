// Decoding the keyed archives of legacy stored settings, defensively.

#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"

#include "appkit/Color.hpp"
#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Limits on a decoded legacy archive: a filter has a handful of inputs.
constexpr size_t kLegacyArchiveMaxBytes = 1u << 20;
// Containers count as well as their contents, the root included: a flat dictionary of 255 numbers
// just fits, one of 256 does not.
constexpr size_t kLegacyArchiveMaxEntries = 256;
// The root is depth 0, so values at depth 4 are accepted and those at depth 5 refused.
constexpr int kLegacyArchiveMaxDepth = 4;

// Whether a decoded value stays within the depth and entry limits.
bool legacyValueWithinLimits(const fnd::Value& value, int depth, size_t& entries)
{
    // Checked on entry, before any descent, so the recursion itself can't go deeper than the limit
    // by more than one call. The counter is shared by reference across all branches and therefore
    // limits the whole tree, not each container.
    if (depth > kLegacyArchiveMaxDepth || ++entries > kLegacyArchiveMaxEntries)
        return false;
    if (fnd::Ref<fnd::Dictionary> dictionary = value.asDictionary()) {
        for (const auto& entry : *dictionary)
            if (!legacyValueWithinLimits(entry.value, depth + 1, entries))
                return false;
    } else if (fnd::Ref<fnd::Array> array = value.asArray()) {
        for (size_t i = 0; i < array->count(); ++i)
            if (!legacyValueWithinLimits(array->objectAtIndex(i), depth + 1, entries))
                return false;
    }
    return true;
}

// The value made fit for the filter input, or nil when it is of another kind.
fnd::Value legacyValueForFilterInput(const ci::Filter& filter, std::string_view key, const fnd::Value& value)
{
    // An input the filter doesn't describe gives an empty class name, matches no branch and ends
    // as nil.
    fnd::Ref<fnd::Dictionary> attributes
        = filter.attributes()->objectForKey(fnd::Value(key)).asDictionary();
    const fnd::String cls = attributes
        ? attributes->objectForKey(fnd::Value(ci::kCIAttributeClass)).stringValue()
        : fnd::String();
    if (cls == "NSNumber") {
        // Non-finite numbers must go first: a NaN compares false with both bounds and would slip
        // through the clamping below.
        if (!value.isNumber() || !std::isfinite(value.doubleValue()))
            return fnd::Value();
        double number = value.doubleValue();
        fnd::Value minimum = attributes->objectForKey(fnd::Value(ci::kCIAttributeMin));
        fnd::Value maximum = attributes->objectForKey(fnd::Value(ci::kCIAttributeMax));
        // The bound itself is returned in place of the value: with a range of 0 to 1, a stored 1.7
        // becomes 1. A bound that the filter doesn't give is not applied.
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
        // The input takes an engine colour, so an archived AppKit colour is rebuilt from its four
        // components.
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

// The archived dictionary, or null (with a log line) when it cannot be read.
fnd::Ref<fnd::Dictionary> dgDecodeLegacyArchive(
    const fnd::Data& data, std::string_view operation, const fnd::String& archiveKey)
{
    // Checked before unarchiving, because the depth and entry limits can only be applied to values
    // already decoded.
    if (data.length() > kLegacyArchiveMaxBytes) {
        fnd::log("%s: legacy \"%@\" is %s bytes, above the limit; left out", operation, archiveKey,
            std::to_string(data.length()));
        return nullptr;
    }
    const std::vector<const fnd::ClassInfo*> allowed
        = { &ci::Vector::staticClass(), &ci::Color::staticClass(), &appkit::Color::staticClass() };
    fnd::Ref<fnd::Error> error;
    fnd::Value root = fnd::KeyedUnarchiver::unarchive(data, allowed, &error);
    fnd::Ref<fnd::Dictionary> dictionary = root.asDictionary();
    // Covers both a failed decode and a root of another kind; the latter may come without an
    // error, hence the fallback text in the log.
    if (!dictionary) {
        fnd::log("%s: legacy \"%@\" is not an archived dictionary (%@); left out", operation,
            archiveKey, error ? error->localizedDescription() : fnd::String("no root"));
        return nullptr;
    }
    size_t entries = 0;
    if (!legacyValueWithinLimits(root, 0, entries)) {
        fnd::log("%s: legacy \"%@\" nests too deep or holds too many values; left out", operation,
            archiveKey);
        return nullptr;
    }
    return dictionary;
}


fnd::String dgLegacyFilterSettingsKey(const ci::Filter* filter)
{
    if (!filter)
        return "Settings";
    // The name in the attributes is preferred; the filter's own name is used only when that is
    // empty.
    fnd::String name = filter->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).stringValue();
    if (name.isEmpty())
        name = filter->name();
    std::string key(name.utf8());
    // Only a leading "DG" is replaced: "DGExample" gives "KMExample-Settings", while "CISepiaTone"
    // gives "CISepiaTone-Settings".
    if (key.starts_with("DG"))
        key.replace(0, 2, "KM");
    return fnd::String(key + "-Settings");
}

// Finds the archive by the filter's key, decodes it within the limits, then sets the accepted
// entries one by one. Inputs not named in the archive keep their present values, and a missing or
// unreadable archive changes nothing.
void dgCopyLegacyFilterSettings(DGOperation& operation, const fnd::Dictionary* dictionary, ci::Filter* filter)
{
    if (!dictionary || !filter)
        return;
    const fnd::String archiveKey = dgLegacyFilterSettingsKey(filter);
    fnd::Ref<fnd::Data> data = dictionary->objectForKey(fnd::Value(archiveKey)).asData();
    if (!data)
        return;
    fnd::Ref<fnd::Dictionary> values = dgDecodeLegacyArchive(*data, operation.className(), archiveKey);
    if (!values)
        return;
    const std::vector<fnd::String> filterKeys = filter->inputKeys();
    const std::vector<fnd::String> operationKeys = operation.inputKeys();
    std::string ignored;
    for (const auto& entry : *values) {
        const fnd::String key = entry.key.isString() ? entry.key.asString() : fnd::String();
        // The image is not a setting; it is skipped without appearing in the log line of ignored
        // entries.
        if (key == "inputImage")
            continue;
        fnd::Value value;
        // The value stays nil for an unknown key as well as for an unfit value, so the single test
        // below handles both.
        if (!key.isEmpty() && std::find(filterKeys.begin(), filterKeys.end(), key) != filterKeys.end())
            value = legacyValueForFilterInput(*filter, key.utf8(), entry.value);
        if (!value.hasValue()) {
            ignored += ignored.empty() ? "" : ", ";
            ignored += key.isEmpty() ? std::string("(not a name)") : std::string(key.utf8());
            continue;
        }
        // Some filter inputs may not be inputs of the operation; they are still set, but without a
        // change notice.
        const bool announce
            = std::find(operationKeys.begin(), operationKeys.end(), key) != operationKeys.end();
        if (announce)
            operation.willChangeValueForKey(key.utf8());
        // Catching here keeps willChange and didChange paired when the filter refuses a value, and
        // lets the remaining entries still be applied.
        try {
            filter->setValue(value, key.utf8());
        } catch (const fnd::Exception& e) {
            ignored += ignored.empty() ? "" : ", ";
            ignored += std::string(key.utf8());
        }
        if (announce)
            operation.didChangeValueForKey(key.utf8());
    }
    if (!ignored.empty())
        fnd::log("%s: legacy \"%@\" entries ignored: %s", operation.className(), archiveKey, ignored);
}

