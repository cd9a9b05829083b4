/*
 * Reads a media file's metadata straight from the file and returns it under Spotlight's attribute
 * keys. The entry point takes the file dates, then hands over to the picture or the movie reader
 * according to media type, and each reader adds what it finds to the same dictionary. A value that
 * is missing or unusable is left out, so a partly readable file still gives the rest. The creation
 * date is settled last, once the picture reader has had its chance to supply a capture date.
 */
#include "SpotlightProperties.hpp"

#include "fnd/FileAttributes.hpp"
#include "fnd/FileManager.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"
#include "mediabrowser/ExifDate.hpp"
#include "mediabrowser/MediaKeys.hpp"

#include <cmath>

namespace wd::detail {
namespace {

// An absent value leaves the key out, so readers of the dictionary see no empty entries.
void setKey(fnd::Dictionary& into, std::string_view key, const fnd::Value& value)
{
    if (value.hasValue())
        into.setObject(value, fnd::Value(key));
}

// Infinity and NaN are refused along with non-numbers, so a broken GPS field does not become a
// coordinate.
std::optional<double> finiteNumber(const fnd::Dictionary& dict, std::string_view key)
{
    const fnd::Value value = dict.objectForKey(fnd::Value(key));
    if (!value.isNumber() || !std::isfinite(value.doubleValue()))
        return std::nullopt;
    return value.doubleValue();
}

bool refIs(const fnd::Dictionary& dict, std::string_view key, std::string_view wanted)
{
    const fnd::Value value = dict.objectForKey(fnd::Value(key));
    return value.isString() && value.asString() == wanted;
}

// Pixel size, GPS position and the capture date of a picture.
std::optional<fnd::Date> addPictureProperties(const fnd::String& path, fnd::Dictionary& into)
{
    auto source = iio::ImageSource::createWithURL(path.utf8());
    if (!source || source->count() == 0)
        return std::nullopt;
    const auto properties = source->copyPropertiesAtIndex(0).asDictionary();
    if (!properties)
        return std::nullopt;
    for (auto [from, to] : { std::pair { iio::kCGImagePropertyPixelWidth, kMDItemPixelWidth },
             std::pair { iio::kCGImagePropertyPixelHeight, kMDItemPixelHeight } }) {
        const fnd::Value value = properties->objectForKey(fnd::Value(from));
        // A size of zero or less counts as unknown and is not stored.
        if (value.isNumber() && value.integerValue() > 0)
            into.setObject(fnd::Value(value.integerValue()), fnd::Value(to));
    }
    if (const auto gps
        = properties->objectForKey(fnd::Value(iio::kCGImagePropertyGPSDictionary)).asDictionary()) {
        // EXIF stores latitude without a sign and gives the hemisphere apart: 33.9 with "S"
        // becomes -33.9. With no reference the value is kept as it is. Longitude works the same
        // way with "W".
        if (auto latitude = finiteNumber(*gps, iio::kCGImagePropertyGPSLatitude))
            into.setObject(
                fnd::Value(
                    refIs(*gps, iio::kCGImagePropertyGPSLatitudeRef, "S") ? -*latitude : *latitude),
                fnd::Value(kMDItemLatitude));
        if (auto longitude = finiteNumber(*gps, iio::kCGImagePropertyGPSLongitude))
            into.setObject(
                fnd::Value(refIs(*gps, iio::kCGImagePropertyGPSLongitudeRef, "W") ? -*longitude
                                                                                  : *longitude),
                fnd::Value(kMDItemLongitude));
        if (auto altitude = finiteNumber(*gps, iio::kCGImagePropertyGPSAltitude)) {
            const fnd::Value ref
                = gps->objectForKey(fnd::Value(iio::kCGImagePropertyGPSAltitudeRef));
            // EXIF uses reference 1 for below sea level, so an altitude of 12 with reference 1
            // becomes -12. A missing reference counts as above.
            const bool below = ref.isNumber() && ref.integerValue() == 1;
            into.setObject(fnd::Value(below ? -*altitude : *altitude), fnd::Value(kMDItemAltitude));
        }
    }
    // The date is returned, not stored, so that the caller can fall back on the file's dates when
    // there is none.
    return exifCaptureDate(
        properties->objectForKey(fnd::Value(iio::kCGImagePropertyExifDictionary)));
}

void addMovieProperties(const fnd::String& path, int mediaType, fnd::Dictionary& into)
{
    auto movie = media::Movie::createWithFile(path);
    if (!movie)
        return;
    const media::MovieTime duration = movie->duration();
    // An indefinite, zero or infinite duration is left out rather than stored as a misleading
    // number.
    if (!duration.isIndefinite() && duration.seconds() > 0 && std::isfinite(duration.seconds()))
        into.setObject(fnd::Value(duration.seconds()), fnd::Value(kMDItemDurationSeconds));
    const fnd::Size size = movie->naturalSize();
    // Size is stored for movies only; an audio file gets its duration alone. The cast drops
    // fractions, so a width of 1919.5 is stored as 1919.
    if (mediaType == WDMediaTypeMovie && size.width > 0 && size.height > 0) {
        into.setObject(fnd::Value(int64_t(size.width)), fnd::Value(kMDItemPixelWidth));
        into.setObject(fnd::Value(int64_t(size.height)), fnd::Value(kMDItemPixelHeight));
    }
}

} // namespace

// The result is never null, just empty when the file cannot be used; MediaObject relies on this
// and loops over it without a check. MediaObject also resolves links before calling.
fnd::Ref<fnd::Dictionary> spotlightPropertiesOfFile(const fnd::String& path, int mediaType)
{
    auto found = fnd::Dictionary::createMutable();
    if (path.isEmpty())
        return found;
    const auto attributes = fnd::FileManager::defaultManager().attributesOfItemAtPath(path);
    // Only regular files are read (never a device or a pipe).
    if (!attributes
        || attributes->objectForKey(fnd::Value(fnd::NSFileType)).asString()
            != fnd::String(fnd::NSFileTypeRegular))
        return found;
    const fnd::Value modified = attributes->objectForKey(fnd::Value(fnd::NSFileModificationDate));
    const fnd::Value born = attributes->objectForKey(fnd::Value(fnd::NSFileCreationDate));
    setKey(*found, kMDItemContentModificationDate, modified);

    std::optional<fnd::Date> captured;
    if (mediaType == WDMediaTypeImage)
        captured = addPictureProperties(path, *found);
    else if (mediaType == WDMediaTypeMovie || mediaType == WDMediaTypeAudio)
        addMovieProperties(path, mediaType, *found);
    // The capture date is preferred, then the file's creation date, then its modification date. A
    // photo taken in 2019 and copied in 2024 thus keeps 2019 if its EXIF data has the date. If all
    // three are missing the key is left out.
    if (captured)
        found->setObject(fnd::Value(*captured), fnd::Value(kMDItemContentCreationDate));
    else
        setKey(*found, kMDItemContentCreationDate, born.isDate() ? born : modified);
    return found;
}

} // namespace wd::detail
