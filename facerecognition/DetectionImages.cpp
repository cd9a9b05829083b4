// The detection images: grey copies of bounded size through Core Graphics
// (with the manager's reusable context) or Core Image, the general maker of
// cropped, squared, scaled and turned images, and grey crops of grey pixels.
#include "facerecognition/FRMConsoleLog.hpp"
#include "facerecognition/FaceMeasurements.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/WatermarkInfo.hpp"

#include "cg/DataProvider.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include <cmath>
#include <new>

namespace {

// Largest side the makers draw: keeps a host's absurd maximum from allocating without bound.
constexpr double kLargestSide = 32768;

struct PixelSize {
    size_t width = 0, height = 0;
};

// The size rule: without enlarging, a source with a side below the maximum keeps its size;
// otherwise the longer side becomes the maximum. Zero for sizes that cannot be drawn.
PixelSize outputSize(double sourceWidth, double sourceHeight, double maxDimension, bool enlarge)
{
    if (!(sourceWidth > 0) || !(sourceHeight > 0) || !std::isfinite(maxDimension))
        return {};
    double m = std::trunc(maxDimension);
    if (!enlarge && (sourceWidth < m || sourceHeight < m))
        m = std::max(sourceWidth, sourceHeight);
    double s = std::min(m / sourceWidth, m / sourceHeight);
    double w = std::round(s * sourceWidth), h = std::round(s * sourceHeight);
    if (!(w >= 1) || !(h >= 1) || w > kLargestSide || h > kLargestSide)
        return {};
    return { size_t(w), size_t(h) };
}

fnd::Ref<fnd::Data> zeroedBytes(size_t length)
{
    try {
        return fnd::Data::dataWithLength(length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

fnd::Ref<cg::Image> retained(const cg::Image* image)
{
    return fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(image));
}

} // namespace

fnd::Ref<cg::Image> FaceRecognitionManager::fastMakeGrayCGImageOfMaxDimensionUsingCG(double maxDimension,
    const cg::Image* image, fnd::Ref<fnd::Data>* rawData)
{
    if (rawData)
        *rawData = nullptr;
    if (!image)
        return nullptr;
    PixelSize size = outputSize(double(image->width()), double(image->height()), maxDimension, false);
    if (!size.width)
        return nullptr;
    const cg::Size wanted { double(size.width), double(size.height) };
    if (!(resuableGrayContextSize_ == wanted && resuableGrayContextBitmap_ && resuableGrayContext_)) {
        // Earlier pixel data keep their own reference to the old buffer, so replacing it frees nothing they read.
        resuableGrayContextBitmap_ = nullptr;
        resuableGrayContext_ = nullptr;
        resuableGrayContextSize_ = wanted;
        resuableGrayContextBitmap_ = zeroedBytes(size.width * size.height);
        if (!resuableGrayContextBitmap_)
            return nullptr;
        resuableGrayContext_ = cg::Context::createBitmap(resuableGrayContextBitmap_->mutableBytes(), size.width,
            size.height, 8, size.width, grayColorSpace_, 0);
    }
    if (!resuableGrayContext_)
        return nullptr;
    cg::Context& context = *resuableGrayContext_;
    const cg::Rect all { { 0, 0 }, wanted };
    context.clearRect(all); // a source with transparency never shows the previous photo
    context.setInterpolationQuality(cg::kCGInterpolationNone);
    context.drawImage(all, *image);
    if (rawData)
        *rawData = resuableGrayContextBitmap_;
    return context.createImage();
}

fnd::Ref<cg::Image> FaceRecognitionManager::fastMakeGrayCGImageOfMaxDimensionUsingCI(double maxDimension,
    const cg::Image* image, fnd::Ref<fnd::Data>* rawData)
{
    if (rawData)
        *rawData = nullptr;
    if (!image)
        return nullptr;
    const double sourceWidth = double(image->width()), sourceHeight = double(image->height());
    PixelSize size = outputSize(sourceWidth, sourceHeight, maxDimension, false);
    if (!size.width)
        return nullptr;
    auto bytes = zeroedBytes(size.width * size.height);
    if (!bytes)
        return nullptr;
    if (rawData)
        *rawData = bytes;
    auto options = fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIContextWorkingColorSpace),
        fnd::Value(grayColorSpace_) } }));
    auto context = ci::Context::create(options);
    auto source = ci::Image::imageWithCGImage(retained(image));
    if (!context || !source)
        return nullptr;
    auto scaled = source->imageByApplyingTransform(
        { double(size.width) / sourceWidth, 0, 0, double(size.height) / sourceHeight, 0, 0 });
    const cg::Rect bounds { { 0, 0 }, { double(size.width), double(size.height) } };
    if (!scaled
        || !context->render(*scaled, bytes->mutableBytes(), size.width, bounds, ci::kCIFormatI8, grayColorSpace_.get()))
        return nullptr;
    // The image reads the pixel data, which it keeps alive through its provider.
    return cg::Image::create(size.width, size.height, 8, 8, size.width, grayColorSpace_, 0,
        cg::DataProvider::createWithData(bytes), nullptr, false, cg::kCGRenderingIntentDefault);
}

fnd::Ref<cg::Image> FaceRecognitionManager::makeCGImageOfMaxDimension(double maxDimension, bool enlarge,
    double rotate, bool fill, int32_t bitmapFormat, bool, const cg::Image* image, const cg::Rect& cropRect,
    const cg::ColorSpace* colorSpace, const WatermarkInfo* watermark, fnd::Ref<fnd::Data>* rawData)
{
    if (rawData)
        *rawData = nullptr;
    fnd::Ref<cg::ColorSpace> space = colorSpace ? fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(colorSpace))
                                                : sRGBColorSpace_;
    size_t bytesPerPixel = 4;
    uint32_t bitmapInfo = 0;
    switch (bitmapFormat) {
    case 0:
        space = grayColorSpace_;
        bytesPerPixel = 1;
        break;
    case 1:
        bitmapInfo = 2; // A, R, G, B, premultiplied first
        break;
    case 2:
        bitmapInfo = 0x2002; // B, G, R, A: premultiplied first, 32-bit little-endian
        break;
    case 3:
        bitmapInfo = 1; // R, G, B, A, premultiplied last
        break;
    default:
        bytesPerPixel = 1; // one channel in the given space: no bitmap context takes it
        break;
    }
    if (!image)
        return nullptr;
    fnd::Ref<cg::Image> source = retained(image);
    if (cropRect != cg::Rect {}) {
        cg::Rect crop = cropRect;
        if (crop.origin.x + crop.size.width > double(source->width()))
            crop.size.width = double(source->width()) - crop.origin.x;
        if (crop.origin.y + crop.size.height > double(source->height()))
            crop.size.height = double(source->height()) - crop.origin.y;
        source = source->createWithImageInRect(crop);
        if (!source)
            return nullptr;
    }
    if (fill) {
        const double w = double(source->width()), h = double(source->height()), side = std::min(w, h);
        const cg::Point at = w > h ? cg::Point { std::trunc((w - side) / 2), 0 } : cg::Point { 0, std::trunc((h - side) / 2) };
        source = source->createWithImageInRect({ at, { side, side } });
        if (!source)
            return nullptr;
    }
    PixelSize size = outputSize(double(source->width()), double(source->height()), maxDimension, enlarge);
    if (!size.width)
        return nullptr;
    const size_t rowBytes = size.width * bytesPerPixel;
    auto bytes = zeroedBytes(rowBytes * size.height);
    if (!bytes)
        return nullptr;
    auto context = cg::Context::createBitmap(bytes->mutableBytes(), size.width, size.height, 8, rowBytes, space,
        bitmapInfo);
    if (!context)
        return nullptr;
    context->setInterpolationQuality(cg::kCGInterpolationNone);
    const double w = double(size.width), h = double(size.height);
    context->translateCTM(w / 2, h / 2);
    context->rotateCTM(rotate / -180 * M_PI);
    context->translateCTM(-w / 2, -h / 2);
    const cg::Rect destination { { 0, 0 }, { w, h } };
    if (w < 2 || h < 2)
        FRMConsoleLog("Face", "Image  ", "CGContextDrawImage(%@,%08p) has unexpected arguments",
            fnd::format("{%01.02lf,%01.02lf,%01.02lfx%01.02lf}", 0.0, 0.0, w, h), static_cast<const void*>(source.get()));
    else
        context->drawImage(destination, *source);
    if (watermark)
        frm::detail::drawWatermark(*context, w, h, *watermark);
    auto result = context->createImage();
    if (rawData)
        *rawData = bytes;
    return result;
}

fnd::Ref<fnd::Data> FaceRecognitionManager::makeGrayImageDataFromGrayImageData(const fnd::Data* data, cg::Size size,
    const cg::Rect& cropRect, double* sharpness)
{
    if (!data)
        return nullptr;
    const double cw = std::round(cropRect.size.width), ch = std::round(cropRect.size.height);
    const double x0 = std::trunc(cropRect.origin.x), y0 = std::trunc(cropRect.origin.y);
    const double rowLength = std::trunc(size.width), rows = std::trunc(size.height);
    // The crop must lie inside the image and the image inside the bytes: anything else is refused.
    if (!(cw >= 1) || !(ch >= 1) || !(x0 >= 0) || !(y0 >= 0) || !(x0 + cw <= rowLength) || !(y0 + ch <= rows)
        || rowLength * rows > double(data->length()))
        return nullptr;
    const size_t width = size_t(cw), height = size_t(ch), stride = size_t(rowLength);
    std::vector<uint8_t> crop;
    try {
        crop.resize(width * height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (size_t y = 0; y < height; ++y)
        std::copy_n(data->bytes() + (size_t(y0) + y) * stride + size_t(x0), width, crop.data() + y * width);
    if (sharpness)
        *sharpness = frm::detail::calculateSharpnessFromGrayBitmap(crop.data(), width, height);
    return fnd::Data::create(std::move(crop));
}
