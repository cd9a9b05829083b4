// Exiv2 glue: reads EXIF, TIFF and GPS tags into property dictionaries and writes
// them back. Exiv2 0.27 hands out std::auto_ptr, so this file is compiled with
// deprecation warnings off (see CMakeLists.txt).

#include "Metadata.hpp"

#include "iio/ImageIOKeys.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace iio::detail {

namespace {

// Moves photo metadata between image files held in memory and property dictionaries, through
// Exiv2. Reading opens the bytes, finds the wanted EXIF, TIFF and GPS tags in one pass and
// converts them table by table into nested dictionaries; writing does the reverse on an encoded
// file and also stores IPTC strings. Both directions share the EXIF, TIFF and GPS key tables,
// while latitude, longitude and time of day are converted separately. Exceptions from Exiv2 are
// caught here: reading carries on without the metadata, writing returns false with a message.
void metadataInitOnce()
{
    static std::once_flag once;
    // XmpParser::initialize must not run in several threads at once, so call_once makes later
    // callers wait for the first. Muting the log keeps Exiv2 from printing warnings to stderr.
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Property key, Exiv2 key, and whether the value is numeric.
struct MetadataKeyMapping {
    const char* property;
    const char* exiv2;
    bool numeric;
};

// Row order matters to the reader: a tag's row number is its offset within this table's part of
// WantedTags::Found. The numeric flag serves reading alone; metadataStore goes by the type of the
// property value.
constexpr MetadataKeyMapping kExifMetadataKeys[] = {
    { "PixelXDimension", "Exif.Photo.PixelXDimension", true },
    { "PixelYDimension", "Exif.Photo.PixelYDimension", true },
    { "DateTimeOriginal", "Exif.Photo.DateTimeOriginal", false },
    { "DateTimeDigitized", "Exif.Photo.DateTimeDigitized", false },
    { "OffsetTimeOriginal", "Exif.Photo.OffsetTimeOriginal", false },
    { "ExposureTime", "Exif.Photo.ExposureTime", true },
    { "FNumber", "Exif.Photo.FNumber", true },
    { "ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings", true },
    { "FocalLength", "Exif.Photo.FocalLength", true },
    { "ExposureBiasValue", "Exif.Photo.ExposureBiasValue", true },
    { "Flash", "Exif.Photo.Flash", true },
    { "LensModel", "Exif.Photo.LensModel", false },
    { "UserComment", "Exif.Photo.UserComment", false },
};

constexpr MetadataKeyMapping kTiffMetadataKeys[] = {
    { "Orientation", "Exif.Image.Orientation", true },
    { "Make", "Exif.Image.Make", false },
    { "Model", "Exif.Image.Model", false },
    { "Software", "Exif.Image.Software", false },
    { "DateTime", "Exif.Image.DateTime", false },
    { "Artist", "Exif.Image.Artist", false },
    { "Copyright", "Exif.Image.Copyright", false },
    { "ImageDescription", "Exif.Image.ImageDescription", false },
};

// Used by writeMetadata alone, which stores string values and does not consult the numeric flag.
constexpr MetadataKeyMapping kIptcMetadataKeys[] = {
    { "ObjectName", "Iptc.Application2.ObjectName", false },
    { "Keywords", "Iptc.Application2.Keywords", false },
    { "Caption/Abstract", "Iptc.Application2.Caption", false },
    { "Byline", "Iptc.Application2.Byline", false },
    { "CopyrightNotice", "Iptc.Application2.Copyright", false },
    { "City", "Iptc.Application2.City", false },
    { "Country/PrimaryLocationName", "Iptc.Application2.CountryName", false },
};

// The GPS tags: plain values as the tables above; the coordinates and the time
// are three rationals (degrees, minutes, seconds; hours, minutes, seconds).
constexpr MetadataKeyMapping kGpsMetadataKeys[] = {
    { "LatitudeRef", "Exif.GPSInfo.GPSLatitudeRef", false },
    { "LongitudeRef", "Exif.GPSInfo.GPSLongitudeRef", false },
    { "Altitude", "Exif.GPSInfo.GPSAltitude", true },
    { "AltitudeRef", "Exif.GPSInfo.GPSAltitudeRef", true },
    { "DateStamp", "Exif.GPSInfo.GPSDateStamp", false },
    { "ImgDirection", "Exif.GPSInfo.GPSImgDirection", true },
    { "ImgDirectionRef", "Exif.GPSInfo.GPSImgDirectionRef", false },
    { "Speed", "Exif.GPSInfo.GPSSpeed", true },
    { "SpeedRef", "Exif.GPSInfo.GPSSpeedRef", false },
};
constexpr const char* kGpsLatitude = "Exif.GPSInfo.GPSLatitude";
constexpr const char* kGpsLongitude = "Exif.GPSInfo.GPSLongitude";
constexpr const char* kGpsTimeStamp = "Exif.GPSInfo.GPSTimeStamp";

// A number as three rationals of its degrees (or hours), minutes and hundredths of seconds.
std::string sexagesimalText(double value)
{
    value = std::max(0.0, value);
    const auto whole = int64_t(value);
    const double minutes = (value - double(whole)) * 60.0;
    const auto wholeMinutes = int64_t(minutes);
    // One minute is 6000 hundredths of a second. For 51.5074 the whole part is 51, the minutes are
    // 30.444, and 0.444 * 6000 = 2664, giving "51/1 30/1 2664/100".
    const auto hundredths = int64_t(std::llround((minutes - double(wholeMinutes)) * 6000.0));
    return std::to_string(whole) + "/1 " + std::to_string(wholeMinutes) + "/1 " + std::to_string(hundredths) + "/100";
}

// A text tag uses Exiv2's string form; a numeric one uses its first component alone, as a double
// for rationals (1/125 reads as 0.008) and as an integer otherwise. An empty numeric tag gives a
// value without content, which metadataDictionary passes over.
fnd::Value metadataValueOf(const Exiv2::Exifdatum& datum, bool numeric)
{
    if (!numeric)
        return fnd::Value(datum.toString());
    if (datum.count() == 0)
        return {};
    const auto type = datum.typeId();
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational)
        return fnd::Value(double(datum.toFloat(0)));
    return fnd::Value(int64_t(datum.toLong(0)));
}

// Where each wanted tag sits in the file's tag list: one pass over the tags
// finds them all, matching Exiv2's numbers (IFD, tag) instead of building and
// comparing a key string per tag and per wanted key.
class WantedTags {
public:
    // The wanted tags of the tables above, then the three sexagesimal ones, in that order.
    static constexpr size_t kExifCount = std::size(kExifMetadataKeys), kTiffCount = std::size(kTiffMetadataKeys),
                            kGpsCount = std::size(kGpsMetadataKeys), kCount = kExifCount + kTiffCount + kGpsCount + 3;
    using Found = std::array<const Exiv2::Exifdatum*, kCount>;

    // Built once, on first use, so the key strings are not resolved again for later files; the
    // language makes concurrent first calls wait. ExifKey throws on a key it does not know, so the
    // call belongs inside a try block.
    static const WantedTags& shared()
    {
        static const WantedTags tags;
        return tags;
    }

    // The first datum of each wanted tag (as ExifData::findKey finds it), null when absent.
    Found find(const Exiv2::ExifData& exif) const
    {
        Found found {};
        for (const Exiv2::Exifdatum& datum : exif) {
            const Number number { datum.ifdId(), datum.tag() };
            // Slots sort by number and then index, so a probe with index 0 lands on the first slot
            // of that number. The loop then serves further slots with the same number, should two
            // keys resolve to one tag.
            const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), Slot { number, 0 });
            for (auto it = at; it != sorted_.end() && it->number == number; ++it) {
                if (!found[it->index])
                    found[it->index] = &datum;
            }
        }
        return found;
    }

private:
    struct Number {
        int ifd;
        uint16_t tag;
        auto operator<=>(const Number&) const = default;
    };
    struct Slot {
        Number number;
        // Position in table order, kept through the sort; it is where find() puts the result.
        size_t index;
        auto operator<=>(const Slot&) const = default;
    };

    // The sequence of add calls defines the index layout: EXIF rows, TIFF rows, GPS rows, then
    // latitude, longitude and time. A further table or lone key needs kCount, this constructor and
    // the offsets in readMetadata changed together, as sorted_ has exactly kCount slots.
    WantedTags()
    {
        size_t index = 0;
        auto add = [&](const char* key) {
            const Exiv2::ExifKey resolved(key);
            sorted_[index] = Slot { Number { resolved.ifdId(), resolved.tag() }, index };
            ++index;
        };
        for (const auto& k : kExifMetadataKeys)
            add(k.exiv2);
        for (const auto& k : kTiffMetadataKeys)
            add(k.exiv2);
        for (const auto& k : kGpsMetadataKeys)
            add(k.exiv2);
        for (const char* k : { kGpsLatitude, kGpsLongitude, kGpsTimeStamp })
            add(k);
        std::sort(sorted_.begin(), sorted_.end());
    }

    std::array<Slot, kCount> sorted_ {};
};

// Three rationals as one number (a + b / 60 + c / 3600); nothing when absent or malformed.
std::optional<double> sexagesimal(const Exiv2::Exifdatum* datum)
{
    if (!datum || datum->count() != 3)
        return std::nullopt;
    double parts[3];
    for (long i = 0; i < 3; ++i) {
        parts[i] = double(datum->toFloat(i));
        if (!std::isfinite(parts[i]) || parts[i] < 0)
            return std::nullopt;
    }
    // 51, 30 and 26.64 give 51 + 0.5 + 0.0074 = 51.5074, the inverse of sexagesimalText.
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

// The found tags of one table as a dictionary, in the table's order; null when none has a value.
template<size_t N>
fnd::Ref<fnd::Dictionary> metadataDictionary(const Exiv2::Exifdatum* const* found, const MetadataKeyMapping (&keys)[N])
{
    fnd::Ref<fnd::Dictionary> dict;
    for (size_t i = 0; i < N; ++i) {
        if (!found[i])
            continue;
        auto v = metadataValueOf(*found[i], keys[i].numeric);
        if (!v.hasValue())
            continue;
        // Created at the first value, so a table without any gives null and readMetadata adds no
        // empty dictionary.
        if (!dict)
            dict = fnd::Dictionary::createMutable();
        dict->setObject(v, fnd::Value(keys[i].property));
    }
    return dict;
}

Exiv2::Image::AutoPtr metadataOpen(const uint8_t* bytes, size_t size)
{
    metadataInitOnce();
    auto image = Exiv2::ImageFactory::open(bytes, long(size));
    if (image.get())
        image->readMetadata();
    return image;
}

} // namespace

// Adds only what was found. The tags are converted before anything is stored, so a parse failure
// leaves the dictionary as it was.
void readMetadata(const SourceBytes& bytes, fnd::Dictionary& into)
{
    if (!bytes.bytes || bytes.size == 0)
        return;
    try {
        auto image = metadataOpen(bytes.bytes, bytes.size);
        if (!image.get())
            return;
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty())
            return;
        const WantedTags::Found found = WantedTags::shared().find(exif);
        // Steps through Found in the order the WantedTags constructor laid it out, ending on the
        // three sexagesimal slots.
        const Exiv2::Exifdatum* const* next = found.data();
        auto exifDict = metadataDictionary(next, kExifMetadataKeys);
        auto tiffDict = metadataDictionary(next += WantedTags::kExifCount, kTiffMetadataKeys);
        auto gpsDict = metadataDictionary(next += WantedTags::kTiffCount, kGpsMetadataKeys);
        next += WantedTags::kGpsCount;
        auto gpsNumber = [&](std::string_view key, const fnd::Value& value) {
            if (!gpsDict)
                gpsDict = fnd::Dictionary::createMutable();
            gpsDict->setObject(value, fnd::Value(key));
        };
        if (auto v = sexagesimal(next[0]))
            gpsNumber(kCGImagePropertyGPSLatitude, fnd::Value(*v));
        if (auto v = sexagesimal(next[1]))
            gpsNumber(kCGImagePropertyGPSLongitude, fnd::Value(*v));
        // Values of 24 hours or more are dropped. 14, 5 and 9.5 make 50709.5 seconds and the text
        // "14:05:09.50", a form writeMetadata parses back.
        if (auto v = sexagesimal(next[2]); v && *v < 24) {
            const double seconds = *v * 3600.0;
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", int(seconds / 3600), int(seconds / 60) % 60,
                std::fmod(seconds, 60.0));
            gpsNumber(kCGImagePropertyGPSTimeStamp, fnd::Value(std::string_view(text)));
        }
        if (gpsDict)
            into.setObject(fnd::Value(gpsDict), fnd::Value(kCGImagePropertyGPSDictionary));
        if (exifDict)
            into.setObject(fnd::Value(exifDict), fnd::Value(kCGImagePropertyExifDictionary));
        if (tiffDict) {
            into.setObject(fnd::Value(tiffDict), fnd::Value(kCGImagePropertyTIFFDictionary));
            auto orientation = tiffDict->objectForKey(fnd::Value(kCGImagePropertyTIFFOrientation));
            // EXIF defines orientations 1 to 8; other values stay in the TIFF dictionary but are
            // not raised to the top level.
            if (orientation.isNumber() && orientation.intValue() >= 1 && orientation.intValue() <= 8)
                into.setObject(orientation, fnd::Value(kCGImagePropertyOrientation));
        }
    } catch (...) {
        // Broken metadata leaves the properties without it.
    }
}

fnd::Ref<fnd::Data> exifThumbnailBytes(const SourceBytes& bytes)
{
    if (!bytes.bytes || bytes.size == 0)
        return {};
    try {
        auto image = metadataOpen(bytes.bytes, bytes.size);
        if (!image.get())
            return {};
        Exiv2::ExifThumbC thumb(image->exifData());
        const Exiv2::DataBuf buf = thumb.copy();
        // The size test comes first so that both bytes can be read. Only data that begins with the
        // JPEG start marker FF D8 is returned, so a thumbnail kept as TIFF is refused.
        if (buf.size_ < 4 || buf.pData_[0] != 0xFF || buf.pData_[1] != 0xD8)
            return {};
        return fnd::Data::create(buf.pData_, size_t(buf.size_));
    } catch (...) {
        return {};
    }
}

namespace {

// Merges one dictionary into the tags: a property that is present creates or overwrites its tag,
// an absent one leaves the file's tag alone, and values that are neither text nor numbers are
// passed over.
template<size_t N>
void metadataStore(Exiv2::ExifData& exif, const fnd::Value& dictValue, const MetadataKeyMapping (&keys)[N])
{
    auto dict = dictValue.asDictionary();
    if (!dict)
        return;
    for (const auto& k : keys) {
        auto v = dict->objectForKey(fnd::Value(k.property));
        if (!v.hasValue())
            continue;
        if (v.isString()) {
            exif[k.exiv2] = v.asString().str();
        } else if (v.isNumber()) {
            // The C++ type assigned to a tag decides the type stored in the file, so the cast is
            // chosen from the tag's default type.
            const auto type = Exiv2::ExifKey(k.exiv2).defaultTypeId();
            if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
                const double d = v.doubleValue();
                exif[k.exiv2] = Exiv2::floatToRationalCast(float(d));
            } else if (type == Exiv2::unsignedShort) {
                exif[k.exiv2] = uint16_t(v.integerValue());
            } else {
                exif[k.exiv2] = uint32_t(v.integerValue());
            }
        }
    }
}

} // namespace

// Returns true without touching the file when there is nothing to write. Otherwise the result is
// built apart and swapped in at the end, so on failure the caller keeps the encoded bytes and gets
// a reason in error.
bool writeMetadata(std::vector<uint8_t>& file, const fnd::Value& metadata, std::string& error)
{
    auto dict = metadata.asDictionary();
    if (!dict || dict->isEmpty())
        return true;
    try {
        metadataInitOnce();
        auto image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (!image.get()) {
            error = "cannot reopen the encoded file for its metadata";
            return false;
        }
        // Reads what the encoder already wrote, so the new tags are merged with it rather than
        // replacing it.
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        metadataStore(exif, dict->objectForKey(fnd::Value(kCGImagePropertyExifDictionary)), kExifMetadataKeys);
        metadataStore(exif, dict->objectForKey(fnd::Value(kCGImagePropertyTIFFDictionary)), kTiffMetadataKeys);
        const fnd::Value gps = dict->objectForKey(fnd::Value(kCGImagePropertyGPSDictionary));
        metadataStore(exif, gps, kGpsMetadataKeys);
        if (auto gpsDict = gps.asDictionary()) {
            auto number = [&](std::string_view key) { return gpsDict->objectForKey(fnd::Value(key)); };
            // The rationals hold no sign; the hemisphere travels in LatitudeRef and LongitudeRef,
            // stored through the table above. -33.8688 becomes "33/1 52/1 768/100".
            if (auto v = number(kCGImagePropertyGPSLatitude); v.isNumber())
                exif[kGpsLatitude] = sexagesimalText(std::fabs(v.doubleValue()));
            if (auto v = number(kCGImagePropertyGPSLongitude); v.isNumber())
                exif[kGpsLongitude] = sexagesimalText(std::fabs(v.doubleValue()));
            if (auto v = number(kCGImagePropertyGPSTimeStamp); v.isString()) {
                int h = 0, m = 0;
                double sec = 0;
                // All three fields must parse or the tag is not set: "14:05:09.50" gives "14/1 5/1
                // 950/100".
                if (std::sscanf(v.asString().str().c_str(), "%d:%d:%lf", &h, &m, &sec) == 3)
                    exif[kGpsTimeStamp] = std::to_string(h) + "/1 " + std::to_string(m) + "/1 "
                        + std::to_string(std::llround(sec * 100)) + "/100";
            }
            // EXIF expects a version tag in a GPS directory; one already in the file is kept.
            if (gpsDict->count() > 0 && exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end())
                exif["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
        }
        // Comes after the TIFF table so that the top-level orientation wins: a 6 here replaces a 1
        // from the TIFF dictionary.
        auto orientation = dict->objectForKey(fnd::Value(kCGImagePropertyOrientation));
        if (orientation.isNumber() && orientation.intValue() >= 1 && orientation.intValue() <= 8)
            exif["Exif.Image.Orientation"] = uint16_t(orientation.intValue());
        image->setExifData(exif);
        if (auto iptcDict = dict->objectForKey(fnd::Value(kCGImagePropertyIPTCDictionary)).asDictionary()) {
            Exiv2::IptcData iptc = image->iptcData();
            for (const auto& k : kIptcMetadataKeys) {
                auto v = iptcDict->objectForKey(fnd::Value(k.property));
                if (v.isString())
                    iptc[k.exiv2] = v.asString().str();
            }
            // PNG cannot hold IPTC in Exiv2's writer; skip it there rather than fail.
            if (image->mimeType() != "image/png")
                image->setIptcData(iptc);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        if (size <= 0 || io.open() != 0) {
            error = "cannot read back the file with its metadata";
            return false;
        }
        std::vector<uint8_t> written(size_t(size), 0);
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(written.data(), size);
        io.close();
        // The vector starts out zeroed, so a short read would otherwise pass as a file with a
        // blank tail.
        if (got != size) {
            error = "cannot read back the file with its metadata";
            return false;
        }
        file.swap(written);
        return true;
    } catch (const std::exception& e) {
        error = std::string("metadata not written: ") + e.what();
        return false;
    } catch (...) {
        error = "metadata not written";
        return false;
    }
}

} // namespace iio::detail
