// Decoding the keyed archives of legacy stored settings, defensively.

#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"

#include "appkit/Color.hpp"
#include "ci/Color.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"

#include <string>

namespace {

// Limits on a decoded legacy archive: a filter has a handful of inputs.
constexpr size_t kLegacyArchiveMaxBytes = 1u << 20;
constexpr size_t kLegacyArchiveMaxEntries = 256;
constexpr int kLegacyArchiveMaxDepth = 4;

// Whether a decoded value stays within the depth and entry limits.
bool legacyValueWithinLimits(const fnd::Value& value, int depth, size_t& entries)
{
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

} // namespace

// The archived dictionary, or null (with a log line) when it cannot be read.
fnd::Ref<fnd::Dictionary> dgDecodeLegacyArchive(
    const fnd::Data& data, std::string_view operation, const fnd::String& archiveKey)
{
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

