/*
 * Builds the fixtures the asset tests read back: a JPEG with chosen metadata, an empty temporary
 * folder and a binary property list. The photo writer makes its pixels in memory, hangs EXIF and
 * GPS dictionaries under one property dictionary and writes them all through a single image
 * destination. A fact left at its default in the struct produces no metadata key.
 */
#include "AssetTestSupport.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <atomic>
#include <cmath>
#include <vector>

namespace assettest {

// False means that the image or destination could not be made, or that finalizing failed.
bool writePhoto(const std::filesystem::path& path, const PhotoFacts& facts)
{
    // Widening the width first keeps the product in size_t. The default 32 × 24 photo takes 3072
    // bytes, four per pixel.
    std::vector<uint8_t> pixels(size_t(facts.width) * facts.height * 4);
    // A repeatable pattern that differs from byte to byte: byte 7 is 259 & 255 = 3.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 37) & 0xFF);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 0xFF;
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    auto image = cg::Image::create(facts.width, facts.height, 8, 32, size_t(facts.width) * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaNoneSkipLast, provider,
        nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypeJPEG, 1);
    if (!image || !destination)
        return false;
    auto properties = fnd::Dictionary::createMutable();
    auto exif = fnd::Dictionary::createMutable();
    if (!facts.dateTimeOriginal.empty())
        exif->setObject(fnd::Value(facts.dateTimeOriginal),
            fnd::Value(iio::kCGImagePropertyExifDateTimeOriginal));
    if (!facts.offsetTimeOriginal.empty())
        exif->setObject(fnd::Value(facts.offsetTimeOriginal), fnd::Value("OffsetTimeOriginal"));
    // The width alone decides; the height is then written as it stands, even if 0.
    if (facts.exifWidth > 0) {
        exif->setObject(
            fnd::Value(facts.exifWidth), fnd::Value(iio::kCGImagePropertyExifPixelXDimension));
        exif->setObject(
            fnd::Value(facts.exifHeight), fnd::Value(iio::kCGImagePropertyExifPixelYDimension));
    }
    if (exif->count() > 0)
        properties->setObject(fnd::Value(exif), fnd::Value(iio::kCGImagePropertyExifDictionary));
    // These test whether a value is present, so a latitude of exactly 0.0 is still written.
    if (facts.latitude || facts.longitude || facts.altitude) {
        auto gps = fnd::Dictionary::createMutable();
        if (facts.latitude) {
            gps->setObject(fnd::Value(std::fabs(*facts.latitude)),
                fnd::Value(iio::kCGImagePropertyGPSLatitude));
            gps->setObject(fnd::Value(*facts.latitude < 0 ? "S" : "N"),
                fnd::Value(iio::kCGImagePropertyGPSLatitudeRef));
        }
        // EXIF stores magnitudes without a sign and puts the hemisphere in the Ref key: -2.25
        // becomes 2.25 with "W".
        if (facts.longitude) {
            gps->setObject(fnd::Value(std::fabs(*facts.longitude)),
                fnd::Value(iio::kCGImagePropertyGPSLongitude));
            gps->setObject(fnd::Value(*facts.longitude < 0 ? "W" : "E"),
                fnd::Value(iio::kCGImagePropertyGPSLongitudeRef));
        }
        if (facts.altitude) {
            gps->setObject(fnd::Value(std::fabs(*facts.altitude)),
                fnd::Value(iio::kCGImagePropertyGPSAltitude));
            // Reference 1 means below sea level, 0 at or above it.
            gps->setObject(fnd::Value(*facts.altitude < 0 ? 1 : 0),
                fnd::Value(iio::kCGImagePropertyGPSAltitudeRef));
        }
        properties->setObject(fnd::Value(gps), fnd::Value(iio::kCGImagePropertyGPSDictionary));
    }
    destination->setProperties(fnd::Value(properties));
    destination->addImage(image);
    return destination->finalize();
}

std::filesystem::path freshFolder(const std::string& name)
{
    // The counter separates folders within one process. It restarts at 0 in the next one, so
    // leftovers of an earlier run are removed before the folder is created.
    static std::atomic<int> counter { 0 };
    auto folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool writePropertyList(const std::filesystem::path& path, const fnd::Dictionary& dictionary)
{
    return fnd::plist::writeFile(path.string(),
        fnd::Value(fnd::Ref<fnd::Object>(dictionary.copy())), fnd::plist::Format::Binary, true);
}

} // namespace assettest
