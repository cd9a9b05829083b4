// The debugging drawing of regions of interest into copies of the
// renderer's cached pictures (debug and sanitizer builds only).
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"

#if TP_DEBUG_DRAWING

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "TavoloProducer/catalogues/assets/GeometryText.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the renderer's cached pictures with each picture's regions of interest stroked on top, so
// that stored regions can be checked by eye. drawFaceRectsToCache collects the cached asset paths,
// matches each picture file to one of them by its name, and hands the file with that path's
// regions to pictureWithRegions, which returns TIFF bytes to write. The cache lock is held only
// while the paths are copied.
constexpr const char* kTPRegionPicturesFolder = "Pictures With Regions";

// The picture drawn with the regions (fractions of its size) stroked on it,
// as TIFF bytes; null when it cannot be read or drawn.
fnd::Ref<fnd::Data> pictureWithRegions(const std::string& file, const fnd::Array& regions)
{
    auto source = iio::ImageSource::createWithURL(file);
    fnd::Ref<cg::Image> image = source ? source->createImageAtIndex(0) : nullptr;
    if (!image)
        return nullptr;
    // The bitmap has the picture's own pixel size, with 8 bits for each of four components, so a
    // row takes 4 * width bytes: 400 for a picture 100 wide.
    const size_t width = image->width(), height = image->height();
    auto bitmap = cg::Context::createBitmap(nullptr, width, height, 8, 4 * width,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedFirst);
    if (!bitmap || !bitmap->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *image))
        return nullptr;
    bitmap->setLineWidth(3.0);
    bitmap->setRGBStrokeColor(1, 1, 0, 1);
    // Regions are fractions, so they are scaled by the pixel size: an x of 0.25 in a picture 800
    // wide is stroked at 200. A text that does not parse is skipped and the others are still
    // drawn.
    for (const fnd::Value& text : regions)
        if (const auto region = tp::parseRegionText(text))
            bitmap->strokeRect(cg::Rect { { region->origin.x * double(width), region->origin.y * double(height) },
                { region->size.width * double(width), region->size.height * double(height) } });
    auto drawn = bitmap->createImage();
    auto bytes = fnd::Data::createMutable();
    auto destination = drawn ? iio::ImageDestination::createWithData(bytes, iio::kUTTypeTIFF, 1) : nullptr;
    if (!destination)
        return nullptr;
    destination->addImage(drawn);
    return destination->finalize() ? fnd::Ref<fnd::Data>(bytes) : nullptr;
}

} // namespace

size_t TPAssetManager::drawFaceRectsToCache(const fnd::String& engineFolder) const
{
    const std::string folder = (engineFolder.isEmpty() ? engineCacheFolder() : engineFolder).str();
    if (folder.empty())
        return 0;
    const fs::path pictures = fs::path(folder) / "Pictures";
    const fs::path drawnFolder = fs::path(folder) / kTPRegionPicturesFolder;
    std::vector<std::string> paths;
    {
        // The keys are copied so that the lock is free before files are read and before
        // regionsOfInterestForAssetAtPath looks up the cache itself.
        std::shared_lock lock(mAssetsWriteAccessLock);
        for (const auto& [key, value] : *mAssets)
            if (key.isString())
                paths.emplace_back(key.asString().utf8());
    }
    std::error_code error;
    fs::directory_iterator entries(pictures, error);
    if (error)
        return 0;
    size_t written = 0;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Only the pictures themselves (not their stamps, nor anything a link leads to).
        if (!TCIsPictureCacheFileName(name) || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        // The digits before the first '-' are the side the picture was made for. The name check
        // above must come first, because std::stoi throws on text that does not start with a
        // number.
        const int side = std::stoi(name.substr(0, name.find('-')));
        std::optional<std::string> source;
        // The source is found by forming the name again for each cached path at this side and
        // comparing. A picture that matches no path is passed over without a log line.
        for (const std::string& path : paths)
            if (TCPictureCacheFileName(side, path) == name) {
                source = path;
                break;
            }
        if (!source)
            continue;
        const auto regions = regionsOfInterestForAssetAtPath(fnd::String(*source));
        // A path without regions still gets a copy, drawn with nothing stroked on it.
        const auto drawn = pictureWithRegions(entry.path().string(), regions ? *regions : *fnd::Array::create());
        fs::create_directories(drawnFolder, error);
        if (!drawn || error || !drawn->writeToFile(fnd::String((drawnFolder / name).string()), true)) {
            fnd::log("Asset cache: the regions of \"%s\" could not be drawn into a copy of %s", *source, name);
            continue;
        }
        ++written;
    }
    return written;
}

#endif
