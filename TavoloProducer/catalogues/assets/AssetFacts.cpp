/*
 * Answers small questions about files on disk and about index values, giving nothing or false on
 * failure instead of raising an error. Two of the functions work together when a cache entry is
 * refreshed: the date comparison tells whether the file changed, and the key list tells which
 * facts to forget if it did.
 */
#include "TavoloProducer/catalogues/assets/AssetFacts.hpp"

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "fnd/CalendarDate.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileAttributes.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"

#include <array>
#include <cmath>
#include <sys/stat.h>

namespace tp {
namespace {

std::optional<fnd::Date> fileDate(const fnd::String& path, std::string_view key)
{
    if (path.isEmpty())
        return std::nullopt;
    // Resolving links first gives the date of the file a link leads to, in line with the stat call
    // in fileModificationDate.
    const auto attributes = fnd::FileManager::defaultManager().attributesOfItemAtPath(
        fnd::path::resolvingSymlinks(path));
    if (!attributes)
        return std::nullopt;
    const fnd::Value value = attributes->objectForKey(fnd::Value(key));
    if (!value.isDate())
        return std::nullopt;
    return value.date();
}

// Keys left out of this list, such as captions and regions, survive a change of the file. Keep the
// declared size equal to the number of keys: a spare slot would hold an empty view, and
// isGatheredKey would then accept an empty key.
const std::array<std::string_view, 14> kGatheredKeys = {
    kTPAssetDescriptionUID,
    kTPAssetDescriptionMediaSourceType,
    kTPAssetDescriptionThumbnailPath,
    kTPMetaDataMediaType,
    kTPMetaDataResolution,
    kTPMetaDataCreationDate,
    kTPMetaDataLastModificationDate,
    kTPMetaDataDuration,
    kTPMetaDataStartTime,
    kTPMetaDataStopTime,
    kTPMetaDataKeywords,
    kTPMetaDataLatitude,
    kTPMetaDataLongitude,
    kTPMetaDataAltitude,
};

} // namespace

std::optional<fnd::Date> dateFromIndexValue(const fnd::Value& value)
{
    if (value.isDate())
        return value.date();
    if (!value.isString())
        return std::nullopt;
    // The offset is part of the format: "2011-05-01 12:00:00 +0200" means 10:00 UTC.
    const auto parsed
        = fnd::CalendarDate::dateWithString(value.asString().utf8(), "%Y-%m-%d %H:%M:%S %z");
    if (!parsed)
        return std::nullopt;
    return parsed->date();
}

std::optional<fnd::Date> fileModificationDate(const fnd::String& path)
{
    // Asked for every fact: one stat of the file the link leads to, as the
    // file manager's attributes give it, without reading the rest of them.
    struct stat info { };
    if (path.isEmpty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return fnd::Date::dateWithTimeIntervalSince1970(
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9);
}

std::optional<fnd::Date> fileCreationDate(const fnd::String& path)
{
    return fileDate(path, fnd::NSFileCreationDate);
}

bool isGatheredKey(std::string_view key)
{
    for (std::string_view gathered : kGatheredKeys) {
        if (gathered == key)
            return true;
    }
    return false;
}

bool isRegularFile(const fnd::String& path)
{
    struct stat info { };
    // The order of the tests matters, because info holds the file's mode only once stat has
    // succeeded.
    return !path.isEmpty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Times 0.4 ms apart count as the same version, times 2 ms apart as a change.
bool sameModificationDate(fnd::Date a, fnd::Date b)
{
    // Dates go through a binary property list as doubles: allow for the
    // rounding of nanosecond times.
    return std::fabs(a.timeIntervalSinceReferenceDate() - b.timeIntervalSinceReferenceDate())
        < 1e-3;
}

} // namespace tp
