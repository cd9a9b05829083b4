/*
 * Turns a property list on disk into two mutable dictionaries and back, filtering out values that
 * later code could not use. Reading compares the file's version first, then passes each media
 * reference through soundAssetEntry, which looks up a check per key in a static table. The
 * accepted entries go into a new dictionary that is also placed in cachedData under the references
 * key. Writing copies the top-level dictionary, puts the given assets and the current version into
 * the copy and serializes that.
 */
#include "TavoloProducer/catalogues/assets/AssetCacheFile.hpp"

#include "TavoloProducer/catalogues/assets/GeometryText.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "fnd/Array.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <functional>

namespace tp {
namespace {

// Cache files beyond this are refused unread (10^6 entries fit well below it).
constexpr size_t kLargestCacheFile = size_t(512) << 20;

// Both bounds are inclusive: with 0 and 3, the values 0 and 3 pass, while 3.5, NaN and true fail.
bool finiteIn(const fnd::Value& value, double low, double high)
{
    if (!value.isNumber() || value.isBool())
        return false;
    const double number = value.doubleValue();
    return std::isfinite(number) && number >= low && number <= high;
}

bool isText(const fnd::Value& value) { return value.isString(); }

using Check = std::function<bool(const fnd::Value&)>;

// A null result means that the key has no check, which soundAssetEntry takes as acceptance. The
// pointer stays valid after the call because the table is static.
const std::pair<std::string_view, Check>* checkFor(std::string_view key)
{
    // Keys that need a whole number test isInteger besides the range, so a media type of 1.5 is
    // refused although it lies between 0 and 3.
    static const std::pair<std::string_view, Check> checks[] = {
        { kTPAssetDescriptionUID, isText },
        { kTPAssetDescriptionMediaSourceType,
            [](const fnd::Value& v) { return v.isInteger() && finiteIn(v, 0, 1 << 16); } },
        { kTPAssetDescriptionThumbnailPath, isText },
        { kTPMetaDataMediaType,
            [](const fnd::Value& v) { return v.isInteger() && finiteIn(v, 0, 3); } },
        { kTPMetaDataResolution, [](const fnd::Value& v) { return parseSizeText(v).has_value(); } },
        { kTPMetaDataCreationDate,
            [](const fnd::Value& v) {
                // A date is a count of seconds and can itself be NaN. Such a date would differ
                // from every file time in sameModificationDate, since NaN < 1e-3 is false.
                return v.isDate() && std::isfinite(v.date().timeIntervalSinceReferenceDate());
            } },
        { kTPMetaDataLastModificationDate,
            [](const fnd::Value& v) {
                return v.isDate() && std::isfinite(v.date().timeIntervalSinceReferenceDate());
            } },
        { kTPMetaDataDuration, [](const fnd::Value& v) { return finiteIn(v, 0, 1e7); } },
        { kTPMetaDataStartTime, [](const fnd::Value& v) { return finiteIn(v, 0, 1e7); } },
        { kTPMetaDataStopTime, [](const fnd::Value& v) { return finiteIn(v, 0, 1e7); } },
        { kTPMetaDataLatitude, [](const fnd::Value& v) { return finiteIn(v, -90, 90); } },
        { kTPMetaDataLongitude, [](const fnd::Value& v) { return finiteIn(v, -180, 180); } },
        { kTPMetaDataAltitude, [](const fnd::Value& v) { return finiteIn(v, -1e5, 1e6); } },
        { kTPRegionOfInterestForceOrder,
            [](const fnd::Value& v) { return v.isBool() || v.isInteger(); } },
    };
    for (const auto& check : checks) {
        if (check.first == key)
            return &check;
    }
    return nullptr;
}

} // namespace

// Builds a new dictionary and leaves the input as it is. The counter is added to and not reset, so
// one variable can sum the losses over many entries.
fnd::Ref<fnd::Dictionary> soundAssetEntry(const fnd::Value& value, size_t& dropped)
{
    const auto entry = value.asDictionary();
    if (!entry)
        return nullptr;
    auto sound = fnd::Dictionary::createMutable(entry->count());
    for (const auto& [key, item] : *entry) {
        if (!key.isString()) {
            ++dropped;
            continue;
        }
        const fnd::String name = key.asString();
        if (name == kTPMetaDataRegionOfInterestRectangles) {
            const auto regions = item.asArray();
            if (!regions) {
                ++dropped;
                continue;
            }
            // Regions are checked one by one, so a bad text costs only itself: of three regions
            // with one unreadable, two stay in their order and dropped rises by one. An array that
            // loses all its regions is still stored, empty.
            auto kept = fnd::Array::createMutable(regions->count());
            for (const fnd::Value& region : *regions) {
                if (parseRegionText(region))
                    kept->addObject(region);
                else
                    ++dropped;
            }
            sound->setObject(fnd::Value(kept), key);
            continue;
        }
        // Only a key that has a check and fails it is dropped; a key without one is copied
        // unexamined.
        if (const auto* check = checkFor(name.utf8()); check && !check->second(item)) {
            ++dropped;
            continue;
        }
        sound->setObject(item, key);
    }
    return sound;
}

// Whichever way the reading goes, both dictionaries of the result are non-null, so callers need no
// test for a failed read.
AssetCacheContents readAssetCache(const fnd::String& path)
{
    AssetCacheContents contents;
    fnd::FileManager& files = fnd::FileManager::defaultManager();
    if (!path.isEmpty() && files.fileExistsAtPath(path)) {
        fnd::Ref<fnd::Error> error;
        const fnd::Value read = fnd::plist::readFile(
            path, fnd::plist::Mutability::MutableContainers, nullptr, &error, kLargestCacheFile);
        const auto data = read.asDictionary();
        if (data) {
            const fnd::Value versionValue
                = data->objectForKey(fnd::Value(kTPCacheVersionNumberKey));
            // A missing, non-numeric or wildly large version counts as 0, which is below the
            // current one, so such a file is flushed like an old one.
            const float version
                = finiteIn(versionValue, -1e9, 1e9) ? versionValue.floatValue() : 0.0f;
            // Both sides are floats on purpose. A version stored as the double 0.17 is slightly
            // less than 0.17f, but floatValue rounds it to the same float, so the file is kept.
            if (version < kTPAssetCacheVersion) {
                fnd::log("Flushing outdated cache using Tavolo cache version %.2f, current version "
                         "is %.2f",
                    double(version), double(kTPAssetCacheVersion));
                files.removeItemAtPath(path);
                // Tells the caller that the disk no longer has a cache file; TPAssetManager
                // answers by requesting a save.
                contents.flushed = true;
            } else {
                contents.cachedData = fnd::dynamicRefCast<fnd::Dictionary>(data->mutableCopy());
                contents.assets = fnd::Dictionary::createMutable();
                size_t droppedEntries = 0;
                size_t droppedValues = 0;
                if (const auto references
                    = data->objectForKey(fnd::Value(kTPCachedMediaReferences)).asDictionary()) {
                    for (const auto& [key, entry] : *references) {
                        // A key that is not text makes the whole entry count as one dropped entry,
                        // and its values are not looked at or counted.
                        auto sound
                            = key.isString() ? soundAssetEntry(entry, droppedValues) : nullptr;
                        if (sound)
                            contents.assets->setObject(fnd::Value(sound), key);
                        else
                            ++droppedEntries;
                    }
                } else if (data->containsKey(fnd::Value(kTPCachedMediaReferences))) {
                    // A references value of another type counts as a single damaged entry. A file
                    // without the key at all is not damaged and logs nothing.
                    ++droppedEntries;
                }
                if (droppedEntries || droppedValues)
                    fnd::log("Asset cache %@: dropped %lu damaged entries and %lu damaged values",
                        path, static_cast<unsigned long>(droppedEntries),
                        static_cast<unsigned long>(droppedValues));
            }
        } else {
            fnd::log("Asset cache %@ does not read as a dictionary; starting an empty cache", path);
        }
    }
    if (!contents.cachedData)
        contents.cachedData = fnd::Dictionary::createMutable();
    if (!contents.assets)
        contents.assets = fnd::Dictionary::createMutable();
    // Replaces the references as they were read, so the unchecked entries do not linger in
    // cachedData beside the checked ones.
    contents.cachedData->setObject(
        fnd::Value(contents.assets), fnd::Value(kTPCachedMediaReferences));
    return contents;
}

bool writeAssetCache(
    const fnd::String& path, const fnd::Dictionary& cachedData, const fnd::Dictionary& assets)
{
    // Works on a copy, so the caller's dictionary keeps its own references and version.
    auto file = fnd::dynamicRefCast<fnd::Dictionary>(cachedData.mutableCopy());
    file->setObject(
        fnd::Value(fnd::Ref<fnd::Object>(assets.copy())), fnd::Value(kTPCachedMediaReferences));
    // Without this stamp the next readAssetCache would take the version as 0 and delete the file.
    file->setObject(fnd::Value(kTPAssetCacheVersion), fnd::Value(kTPCacheVersionNumberKey));
    fnd::String error;
    const auto bytes = fnd::plist::write(fnd::Value(file), fnd::plist::Format::Binary, &error);
    if (!bytes)
        return false;
    if (!fnd::fs::writeFileAtomically(path, bytes->bytes(), bytes->length())) {
        fnd::log("Failed saving cache to file %@", path);
        return false;
    }
    return true;
}

} // namespace tp
