// The image engine part of the demo host. The engine was started when
// libOstrite loaded; the demo builds its caches, loads the built-in
// operations, and renders two masters through imageForRequest, each once
// as it is ("before") and once with its stack ("after"), into JPEG files:
//  - a photograph: the landscape photograph fetched at build time, or a
//    generated photo-like JPEG without it. Its EXIF orientation is read as a
//    property and applied as rotation and flip in the description. Stack:
//    white balance as shot, exposure +0.4 EV, a straighten of 2.5 degrees
//    with a crop (y counted from the bottom of the straightened frame: the
//    crop keeps the street and drops sky), sharpening, one retouch stroke and
//    one red-eye repair;
//  - a synthetic linear DNG (DemoDNG.cpp): RAW decode first, then white
//    balance as shot; the after adds exposure +0.3 EV and sharpening. The
//    grey card's centre pixel of each render is checked to be neutral.
// Then a contact sheet PNG with the befores and afters side by side.

#include "EngineRenderDemo.hpp"

#include "DemoDNG.hpp"
#include "DemoOperations.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGCropOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGFlipOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGStraightenOperation.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t kDemoRAMCapacity = 256ull << 20;
constexpr uint64_t kDemoVirtualCapacity = 1024ull << 20;
constexpr const char* kFetchedPhoto = "leuvenA.jpg";
// The neutral the grey card must come out within, in 8-bit levels.
constexpr int kCardTolerance = 6;

// Where the stack's repairs aim, as fractions of the master (x from the
// left, y up from the bottom): the street lamp on the left wall of the
// fetched photograph, and a patch of red brick on the right-hand house. The
// generated photograph paints a dark blemish and a red disc there.
constexpr double kLampX = 0.19, kLampY = 0.54, kLampLength = 0.08;
constexpr double kRedX = 0.80, kRedY = 0.62;

// A sky-to-ground gradient with a sun, a horizon and some texture, a dark
// blemish (the retouch's target) and a red disc (the red-eye repair's).
bool writePhotoJPEG(const std::string& path, size_t w, size_t h)
{
    std::vector<uint8_t> pixels(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double u = double(x) / double(w), v = double(y) / double(h);
            const double sun = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.25) * (v - 0.25)) * 60);
            const double texture = 0.05 * std::sin(x * 0.3) * std::cos(y * 0.2);
            double r, g, b;
            if (v < 0.55) {
                r = 0.35 + 0.4 * v + sun;
                g = 0.55 + 0.3 * v + 0.8 * sun;
                b = 0.9 - 0.2 * v + 0.3 * sun;
            } else {
                r = 0.3 + 0.2 * (1 - v) + texture;
                g = 0.45 + 0.1 * u + texture;
                b = 0.2 + texture;
            }
            const double up = 1 - v; // y up from the bottom, as the repairs aim
            if (std::abs(u - kLampX) < kLampLength / 2 && std::abs(up - kLampY) * h < 6)
                r = g = b = 0.05;
            if (std::hypot((u - kRedX) * w, (up - kRedY) * h) < 7) {
                r = 0.9;
                g = b = 0.1;
            }
            uint8_t* p = pixels.data() + (y * w + x) * 3;
            p[0] = uint8_t(std::clamp(r, 0.0, 1.0) * 255 + 0.5);
            p[1] = uint8_t(std::clamp(g, 0.0, 1.0) * 255 + 0.5);
            p[2] = uint8_t(std::clamp(b, 0.0, 1.0) * 255 + 0.5);
        }
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    auto image = cg::Image::create(w, h, 8, 24, w * 3,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!destination || !image)
        return false;
    destination->addImage(image, {});
    return destination->finalize();
}

fnd::Ref<DGImageIORequest> masterRequest(const XTFile* file, int format)
{
    fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file, format);
    auto key = DGFileKey::createWithFile(file, DGSize_st {}, format, 0, 0, space.get());
    return key ? DGImageIORequest::createWithKey(
               key, file, DGSize_st {}, 0, std::nullopt, nullptr, nullptr)
               : nullptr;
}

// An 8-bit RGBA copy of an image file's first image (rows top down).
struct Pixels {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    fnd::Ref<cg::Image> image;
    const uint8_t* at(size_t x, size_t y) const { return rgba.data() + (y * width + x) * 4; }
};

std::optional<Pixels> readPixels(const std::string& path)
{
    auto source = iio::ImageSource::createWithURL(path);
    fnd::Ref<cg::Image> image
        = source && source->count() > 0 ? source->createImageAtIndex(0) : nullptr;
    if (!image || image->width() == 0 || image->height() == 0)
        return std::nullopt;
    Pixels pixels;
    pixels.width = image->width();
    pixels.height = image->height();
    pixels.rgba.assign(pixels.width * pixels.height * 4, 0);
    pixels.image = image;
    auto context = cg::Context::createBitmap(pixels.rgba.data(), pixels.width, pixels.height, 8,
        pixels.width * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        1 /* RGBA, alpha premultiplied last */);
    if (!context
        || !context->drawImage(
            fnd::makeRect(0, 0, double(pixels.width), double(pixels.height)), *image))
        return std::nullopt;
    return pixels;
}

struct RenderResult {
    bool ok = false;
    uint64_t width = 0, height = 0;
    uintmax_t bytes = 0;
    double seconds = 0;
};

// Renders the master with the description at its processed size into a JPEG file.
RenderResult renderToJPEG(DGImageRequest& master, DGDescription& description,
    fnd::Dictionary* rawDictionary, const std::string& outputPath)
{
    RenderResult result;
    const auto start = std::chrono::steady_clock::now();
    Ostrite* engine = Ostrite::sharedInstance();
    const DGSize_st size = description.processedSizeFromMasterSize(master.size());
    result.width = size.width;
    result.height = size.height;
    if (!engine || size.width == 0 || size.height == 0)
        return result;
    fnd::Ref<DGColorSpace> sRGB = DGColorSpace::newsRGBColorSpace();
    // The caches file a render under its key alone: equal keys answer the
    // image first rendered under them, whatever the description. A fresh
    // copy-on-write tag gives each render a key of its own.
    fnd::Ref<DGImageKey> key = DGImageKey::createWithExtent(
        DGMakeRect(0, 0, size.width, size.height), 0, kDGFormatARGB8, sRGB.get());
    fnd::Ref<XTCacheKey> ownKey = key ? key->newCOWKey() : nullptr;
    auto render = ownKey ? DGImageRenderRequest::createWithKey(ownKey) : nullptr;
    if (!render)
        return result;
    render->setMasterImageRequest(&master);
    render->setRenderDescription(&description);
    render->setRawDictionary(rawDictionary);
    // Tiled, as a host renders: a tile's key keeps the render key's tag.
    render->setCanTile(true);
    render->setPreferredTileSize(DGMakeSize(256, 256));
    fnd::Ref<DGImage> image = engine->imageForRequest(render);
    if (!image)
        return result;
    // No metadata is written: none is passed under kDGExportMetadataKey.
    auto options = fnd::Dictionary::createMutable();
    options->setObject(
        fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    options->setObject(fnd::Value(false), fnd::Value(fnd::String(iio::kCGImagePropertyHasAlpha)));
    result.ok = DGImage::streamDataForUTI(
        iio::kUTTypeJPEG, fnd::String(outputPath), image.get(), fnd::Value(options));
    result.seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code error;
    result.bytes = result.ok ? std::filesystem::file_size(outputPath, error) : 0;
    result.ok = result.ok && !error && result.bytes > 0;
    return result;
}

bool report(const char* label, const std::string& path, const RenderResult& r)
{
    if (r.ok)
        std::printf("  %-14s %4llu x %-4llu %8ju bytes %6.2f s  %s\n", label,
            (unsigned long long)r.width, (unsigned long long)r.height, r.bytes, r.seconds,
            path.c_str());
    else
        std::printf("  %-14s FAILED to render %s\n", label, path.c_str());
    return r.ok;
}

// White balance as shot. For a RAW master: the DNG temperature and tint of
// the RAW dictionary's white (as the RAW decode stage truncates them, so
// the stage takes it for the as-shot white and keeps the camera's neutral);
// for any other master the defaults (5000 K, tint 0: no correction).
fnd::Ref<DGWhiteBalanceOperation> whiteBalanceAsShot(const DGRawDecodeOperation* decode)
{
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    if (decode && decode->asShotWhiteX() > 0 && decode->asShotWhiteY() > 0) {
        DGFloat temperature = 0, tint = 0;
        xy_to_tempTint_dng(decode->asShotWhiteX(), decode->asShotWhiteY(), &temperature, &tint);
        if (std::isfinite(temperature) && temperature > 0 && std::isfinite(tint))
            balance->setVersionSpecificDefaultTemperature(DGFloat(uint32_t(temperature)),
                DGFloat(int32_t(std::clamp<double>(tint, -1e6, 1e6))));
    }
    return balance;
}

// A built-in operation by its identifier, enabled, with its values; null
// when the registry only has the placeholder for it.
fnd::Ref<DGOperation> addBuiltIn(DGMutableDescription& description, const char* identifier,
    std::initializer_list<std::pair<const char*, double>> values)
{
    fnd::Ref<DGOperation> operation
        = description.addOperationWithIdentifier(fnd::String(identifier));
    if (!operation || !operation->isAvailable()) {
        std::printf("  the engine has no operation \"%s\" (were the built-in operations loaded?)\n",
            identifier);
        return nullptr;
    }
    operation->setEnabled(true);
    for (const auto& [key, value] : values)
        operation->setValue(fnd::Value(value), key);
    return operation;
}

// The EXIF orientation (1 to 8) as the description's rotation (degrees
// clockwise) and flip (0: left-right as displayed), applied by the host.
void applyOrientation(DGMutableDescription& description, int orientation)
{
    static constexpr struct {
        uint32_t rotation;
        int flip; // -1: none
    } kOrientations[9] = { { 0, -1 }, { 0, -1 }, { 0, 0 }, { 180, -1 }, { 0, 1 }, { 90, 0 },
        { 90, -1 }, { 270, 0 }, { 270, -1 } };
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    description.setRotation(kOrientations[orientation].rotation);
    if (kOrientations[orientation].flip >= 0) {
        auto flip = DGFlipOperation::create();
        flip->setEnabled(true);
        flip->setInputFlipType(kOrientations[orientation].flip);
        description.addOperation(flip);
    }
}

int orientationOf(const std::string& path)
{
    auto source = iio::ImageSource::createWithURL(path);
    fnd::Ref<fnd::Dictionary> properties
        = source ? source->copyPropertiesAtIndex(0).asDictionary() : nullptr;
    fnd::Value value = properties
        ? properties->objectForKey(fnd::Value(fnd::String(iio::kCGImagePropertyOrientation)))
        : fnd::Value();
    return value.isNumber() ? int(value.intValue()) : 1;
}

// The grey card's centre pixel of a DNG render; true when it is neutral.
bool checkGreyCard(const char* label, const std::string& path)
{
    std::optional<Pixels> pixels = readPixels(path);
    if (!pixels) {
        std::printf("  %-14s grey card: could not read %s\n", label, path.c_str());
        return false;
    }
    const uint8_t* p = pixels->at(pixels->width / 2, pixels->height / 2);
    const int spread = std::max({ p[0], p[1], p[2] }) - std::min({ p[0], p[1], p[2] });
    const bool neutral = spread <= kCardTolerance;
    std::printf("  %-14s grey card centre %d,%d,%d: %s\n", label, p[0], p[1], p[2],
        neutral ? "neutral" : "NOT neutral (white balance wrong)");
    return neutral;
}

// Befores on the left, afters on the right, one row per master, each image
// fitted into its cell. No captions: the graphics library's first text draw
// has fontconfig load its configuration, which leaks inside fontconfig, and
// LeakSanitizer would fail the demo at exit.
bool writeContactSheet(const std::string& path, const std::vector<std::array<std::string, 2>>& rows)
{
    constexpr double kCellWidth = 420, kCellHeight = 315, kGap = 16;
    const size_t width = size_t(2 * kCellWidth + 3 * kGap);
    const size_t height = size_t(rows.size() * (kCellHeight + kGap) + kGap);
    auto context = cg::Context::createBitmap(
        nullptr, width, height, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 1);
    if (!context)
        return false;
    context->setRGBFillColor(0.13, 0.13, 0.14, 1);
    context->fillRect(fnd::makeRect(0, 0, double(width), double(height)));
    for (size_t row = 0; row < rows.size(); ++row) {
        // User space has y up: the first row is at the top.
        const double top = double(height) - kGap - double(row) * (kCellHeight + kGap);
        for (size_t column = 0; column < 2; ++column) {
            std::optional<Pixels> pixels = readPixels(rows[row][column]);
            if (!pixels)
                return false;
            const double scale = std::min(
                kCellWidth / double(pixels->width), kCellHeight / double(pixels->height));
            const double w = pixels->width * scale, h = pixels->height * scale;
            const double left = kGap + double(column) * (kCellWidth + kGap);
            context->setInterpolationQuality(cg::kCGInterpolationHigh);
            if (!context->drawImage(fnd::makeRect(left + (kCellWidth - w) / 2,
                                        top - kCellHeight + (kCellHeight - h) / 2, w, h),
                    *pixels->image))
                return false;
        }
    }
    fnd::Ref<cg::Image> sheet = context->createImage();
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
    if (!sheet || !destination)
        return false;
    destination->addImage(sheet, {});
    return destination->finalize();
}

} // namespace

bool runEngineRenderDemo(const std::string& folder, const std::string& photoFolder)
{
    std::printf("Image engine: a photograph and a DNG master, before and after their stacks\n");
    Ostrite* engine = Ostrite::sharedInstance();
    if (!engine) {
        std::printf("  the engine did not start\n");
        return false;
    }
    engine->initializeCachesRAMCapacity(kDemoRAMCapacity, kDemoVirtualCapacity);
    // Without it, operations made by identifier are placeholders.
    DGOperationMgr::sharedInstance().loadBuiltInOperations();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::printf("  could not make %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    bool ok = true;

    // The photograph: fetched at build time, else generated.
    std::string photoPath = photoFolder + "/" + kFetchedPhoto;
    if (photoFolder.empty() || !std::filesystem::is_regular_file(photoPath, error)) {
        photoPath = folder + "/photo.jpg";
        if (!writePhotoJPEG(photoPath, 1200, 800)) {
            std::printf("  could not write the generated photograph %s\n", photoPath.c_str());
            return false;
        }
        std::printf("  photograph    %s (generated: the fetched photograph is absent)\n",
            photoPath.c_str());
    } else {
        std::printf("  photograph    %s\n", photoPath.c_str());
    }
    auto photoFile = XTFile::fileWithPath(fnd::String(photoPath));
    auto photoMaster = masterRequest(photoFile.get(), kDGFormatARGB8);
    if (!photoMaster) {
        std::printf("  the engine cannot read %s\n", photoPath.c_str());
        return false;
    }
    const DGSize_st photoSize = photoMaster->size();
    const int orientation = orientationOf(photoPath);

    auto photoBefore = DGMutableDescription::create();
    applyOrientation(*photoBefore, orientation);

    auto photoAfter = DGMutableDescription::create();
    applyOrientation(*photoAfter, orientation);
    photoAfter->addOperation(whiteBalanceAsShot(nullptr));
    photoAfter->addOperation(DemoExposureOperation::create(0.4));
    auto straighten = DGStraightenOperation::create();
    straighten->setEnabled(true);
    straighten->setInputRotation(2.5f);
    photoAfter->addOperation(straighten);
    // The crop in the straightened frame, y from its bottom: 3% off each
    // side and the bottom, 20% off the top (sky).
    const DGSize_st straightened = photoAfter->uncroppedProcessedSizeFromMasterSize(photoSize);
    const bool turned = photoAfter->rotation() % 180 == 90;
    const double sw = double(turned ? straightened.height : straightened.width);
    const double sh = double(turned ? straightened.width : straightened.height);
    auto crop = DGCropOperation::create();
    crop->setEnabled(true);
    crop->setInputXOrigin(int32_t(sw * 0.03));
    crop->setInputYOrigin(int32_t(sh * 0.03));
    crop->setInputWidth(int32_t(sw * 0.94));
    crop->setInputHeight(int32_t(sh * 0.77));
    photoAfter->addOperation(crop);
    ok = addBuiltIn(*photoAfter, kDGOperationIdentifier_Sharpen,
             { { "inputIntensity", 0.6 }, { "inputRadius", 2.0 } })
        && ok;
    // One retouch stroke along the lamp, in master pixels with y up.
    const double mw = double(photoSize.width), mh = double(photoSize.height);
    auto stroke = DGMutableBrushStroke::initWithRadius(std::max(4.0, mh * 0.03), 0.5, 1);
    for (double t = -0.5; t <= 0.5; t += 0.05)
        stroke->appendPoint({ (kLampX + t * kLampLength) * mw, kLampY * mh, 1.0f });
    photoAfter->addOperation(DemoRetouchOperation::create(stroke));
    photoAfter->addOperation(
        DemoRedEyeOperation::create({ { kRedX * mw, kRedY * mh, std::max(6.0, mh * 0.02) } }));

    const std::string photoBeforePath = folder + "/photo-before.jpg";
    const std::string photoAfterPath = folder + "/photo-after.jpg";
    ok = report("photo before", photoBeforePath,
             renderToJPEG(*photoMaster, *photoBefore, nullptr, photoBeforePath))
        && ok;
    ok = report("photo after", photoAfterPath,
             renderToJPEG(*photoMaster, *photoAfter, nullptr, photoAfterPath))
        && ok;

    // The DNG: the RAW decode operation first, then white balance as shot.
    const std::string dngPath = folder + "/camera.dng";
    if (!demo::writeCameraDNG(dngPath, 900, 600)) {
        std::printf("  could not write the DNG master %s\n", dngPath.c_str());
        return false;
    }
    std::printf("  DNG master    %s\n", dngPath.c_str());
    auto dngFile = XTFile::fileWithPath(fnd::String(dngPath));
    auto dngMaster = masterRequest(dngFile.get(), kDGFormatRGBA16);
    auto source = iio::ImageSource::createWithURL(dngPath);
    fnd::Ref<fnd::Dictionary> raw
        = source ? source->copyRAWDictionaryAtIndex(0).asDictionary() : nullptr;
    if (!dngMaster || !raw) {
        std::printf("  the engine cannot decode %s\n", dngPath.c_str());
        return false;
    }
    const auto dngStack = [&](bool edited) {
        auto description = DGMutableDescription::create();
        auto decode = DGRawDecodeOperation::create();
        decode->setEnabled(true);
        decode->setInputRAWDictionary(raw.get());
        description->addOperation(decode);
        description->addOperation(whiteBalanceAsShot(decode.get()));
        if (edited) {
            description->addOperation(DemoExposureOperation::create(0.3));
            if (!addBuiltIn(*description, kDGOperationIdentifier_Sharpen,
                    { { "inputIntensity", 0.5 }, { "inputRadius", 1.5 } }))
                ok = false;
        }
        return description;
    };
    const std::string dngBeforePath = folder + "/camera-before.jpg";
    const std::string dngAfterPath = folder + "/camera-after.jpg";
    auto dngBefore = dngStack(false);
    auto dngAfter = dngStack(true);
    const bool dngBeforeDone = report("camera before", dngBeforePath,
        renderToJPEG(*dngMaster, *dngBefore, raw.get(), dngBeforePath));
    const bool dngAfterDone = report(
        "camera after", dngAfterPath, renderToJPEG(*dngMaster, *dngAfter, raw.get(), dngAfterPath));
    ok = dngBeforeDone && dngAfterDone && ok;
    ok = dngBeforeDone && checkGreyCard("camera before", dngBeforePath) && ok;
    ok = dngAfterDone && checkGreyCard("camera after", dngAfterPath) && ok;

    if (!ok) {
        std::printf("  contact sheet not written: a render failed\n");
        return false;
    }
    const std::string sheetPath = folder + "/contact-sheet.png";
    const auto start = std::chrono::steady_clock::now();
    const bool sheet = writeContactSheet(
        sheetPath, { { photoBeforePath, photoAfterPath }, { dngBeforePath, dngAfterPath } });
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::optional<Pixels> written = sheet ? readPixels(sheetPath) : std::nullopt;
    RenderResult sheetResult { sheet && written, written ? written->width : 0,
        written ? written->height : 0, sheet ? std::filesystem::file_size(sheetPath, error) : 0,
        seconds };
    return report("contact sheet", sheetPath, sheetResult);
}
