// The image engine part of the demo host: the engine was started when
// libOstrite loaded; the demo builds its caches, writes a photo-like JPEG and
// a small linear DNG, renders each through imageForRequest with a render
// request (the DNG's RAW decode first with a boost, white balance by
// temperature and tint, rotation 90, half size), and writes the results as
// JPEG files.

#include "EngineRenderDemo.hpp"

#include "cg/ColorSpace.hpp"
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
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"
#include "platform/imageio/tests/Fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr uint64_t kDemoRAMCapacity = 256ull << 20;
constexpr uint64_t kDemoVirtualCapacity = 1024ull << 20;

// A sky-to-ground gradient with a sun, a horizon and some texture.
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
            uint8_t* p = pixels.data() + (y * w + x) * 3;
            p[0] = uint8_t(std::clamp(r, 0.0, 1.0) * 255 + 0.5);
            p[1] = uint8_t(std::clamp(g, 0.0, 1.0) * 255 + 0.5);
            p[2] = uint8_t(std::clamp(b, 0.0, 1.0) * 255 + 0.5);
        }
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
        provider, nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!destination || !image)
        return false;
    destination->addImage(image, {});
    return destination->finalize();
}

// A linear camera file: a grey card (the as-shot neutral) on a colour ramp.
bool writeCameraDNG(const std::string& path, size_t w, size_t h)
{
    iiotest::DngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.preview = false;
    const iiotest::DngFile file = iiotest::writeDNG(spec, [&](size_t x, size_t y, size_t c) {
        const bool card = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
        if (card)
            return 0.25f * spec.neutral[c];
        const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
        return c == 0 ? 0.6f * u : c == 1 ? 0.5f * (1 - v) + 0.2f : 0.4f * v;
    });
    return iiotest::writeFileBytes(path, file.bytes);
}

fnd::Ref<DGImageIORequest> masterRequest(const XTFile* file, int format)
{
    fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file, format);
    auto key = DGFileKey::createWithFile(file, DGSize_st {}, format, 0, 0, space.get());
    return key ? DGImageIORequest::createWithKey(key, file, DGSize_st {}, 0, std::nullopt, nullptr, nullptr) : nullptr;
}

// Renders the master with the description at half the processed size into a JPEG file.
bool renderToJPEG(DGImageRequest& master, DGDescription& description, fnd::Dictionary* rawDictionary,
    const std::string& outputPath)
{
    Ostrite* engine = Ostrite::sharedInstance();
    const DGSize_st processed = description.processedSizeFromMasterSize(master.size());
    const DGSize_st size { std::max<uint64_t>(processed.width / 2, 1), std::max<uint64_t>(processed.height / 2, 1) };
    fnd::Ref<DGColorSpace> sRGB = DGColorSpace::newsRGBColorSpace();
    auto render = DGImageRenderRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, size.width, size.height), 0, kDGFormatARGB8, sRGB.get()));
    if (!engine || !render)
        return false;
    render->setMasterImageRequest(&master);
    render->setRenderDescription(&description);
    render->setRawDictionary(rawDictionary);
    render->setCanTile(true);
    render->setPreferredTileSize(DGMakeSize(256, 256));
    fnd::Ref<DGImage> image = engine->imageForRequest(render);
    if (!image)
        return false;
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    options->setObject(fnd::Value(false), fnd::Value(fnd::String(iio::kCGImagePropertyHasAlpha)));
    return DGImage::streamDataForUTI(iio::kUTTypeJPEG, fnd::String(outputPath), image.get(), fnd::Value(options));
}

fnd::Ref<DGWhiteBalanceOperation> whiteBalance(DGFloat temperature, DGFloat tint)
{
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    balance->setInputTemperature(temperature);
    balance->setInputTint(tint);
    return balance;
}

} // namespace

bool runEngineRenderDemo(const std::string& folder)
{
    std::printf("Image engine: rendering a JPEG and a DNG master through the render cache\n");
    Ostrite* engine = Ostrite::sharedInstance();
    if (!engine) {
        std::printf("  the engine did not start\n");
        return false;
    }
    engine->initializeCachesRAMCapacity(kDemoRAMCapacity, kDemoVirtualCapacity);
    std::filesystem::create_directories(folder);
    const std::string jpegPath = folder + "/photo.jpg";
    const std::string dngPath = folder + "/camera.dng";
    if (!writePhotoJPEG(jpegPath, 1600, 1066) || !writeCameraDNG(dngPath, 900, 600)) {
        std::printf("  could not write the masters under %s\n", folder.c_str());
        return false;
    }
    bool ok = true;

    // The JPEG: a warmer white balance, turned a quarter, half size.
    auto jpegFile = XTFile::fileWithPath(fnd::String(jpegPath));
    auto jpegMaster = masterRequest(jpegFile.get(), kDGFormatARGB8);
    auto jpegDescription = DGMutableDescription::create();
    jpegDescription->addOperation(whiteBalance(5800, 8));
    jpegDescription->setRotation(90);
    const std::string jpegOut = folder + "/photo-rendered.jpg";
    const bool jpegDone = jpegMaster && renderToJPEG(*jpegMaster, *jpegDescription, nullptr, jpegOut);
    std::printf("  JPEG master %s -> %s\n", jpegPath.c_str(), jpegDone ? jpegOut.c_str() : "(failed)");
    ok = jpegDone && ok;

    // The DNG: the host puts the RAW decode operation first (current method,
    // a boost), then a white balance by temperature and tint; turned, half size.
    auto dngFile = XTFile::fileWithPath(fnd::String(dngPath));
    auto dngMaster = masterRequest(dngFile.get(), kDGFormatRGBA16);
    auto source = iio::ImageSource::createWithURL(dngPath);
    fnd::Ref<fnd::Dictionary> raw = source ? source->copyRAWDictionaryAtIndex(0).asDictionary() : nullptr;
    auto dngDescription = DGMutableDescription::create();
    auto decode = DGRawDecodeOperation::create();
    decode->setEnabled(true);
    decode->setInputMethodVersion(fnd::Value(fnd::String("2")));
    decode->setValue(fnd::Value(0.6), kDGOperationRawDecode_InputBoostAmount);
    dngDescription->addOperation(decode);
    dngDescription->addOperation(whiteBalance(5200, -4));
    dngDescription->setRotation(90);
    const std::string dngOut = folder + "/camera-rendered.jpg";
    const bool dngDone = dngMaster && raw && renderToJPEG(*dngMaster, *dngDescription, raw.get(), dngOut);
    std::printf("  DNG master  %s -> %s\n", dngPath.c_str(), dngDone ? dngOut.c_str() : "(failed)");
    return dngDone && ok;
}
