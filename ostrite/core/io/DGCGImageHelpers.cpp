// Graphics image helpers: JPEG bytes, copying rows, skipped bytes read as
// alpha, and scaling.

#include "ostrite/core/io/DGCGImageHelpers.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Reads `count` bytes, accumulating partial deliveries; the bytes read.
size_t dgHelpersReadFully(cg::AccessSession& session, uint8_t* destination, size_t count)
{
    size_t done = 0;
    while (done < count) {
        size_t got = session.getBytes(destination + done, count - done);
        // A delivery of nothing ends the loop, which would otherwise spin for ever; callers see it
        // as a count below the one they asked for.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool dgHelpersMultiply(size_t a, size_t b, size_t* product)
{
    // Dividing tests for overflow without causing it, and the zero check guards the division. On
    // failure the product is left unwritten.
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a)
        return false;
    *product = a * b;
    return true;
}

} // namespace

fnd::Ref<cg::Image> CGImageWithJPEGData(const void* bytes, size_t length, cg::ColorRenderingIntent intent)
{
    if (!bytes || length == 0)
        return nullptr;
    fnd::Ref<cg::DataProvider> provider = cg::DataProvider::createWithData(nullptr, bytes, length, nullptr);
    if (!provider)
        return nullptr;
    return cg::Image::createWithJPEGDataProvider(provider, nullptr, true, intent);
}

size_t DGCopyCGImageToBuffer(const cg::Image* image, void* destination, size_t rowBytes)
{
    if (!image || !destination || rowBytes == 0 || !image->dataProvider())
        return 0;
    std::unique_ptr<cg::AccessSession> session = cg::AccessSession::create(image->dataProvider());
    if (!session)
        return 0;
    const size_t height = image->height();
    const size_t imageRowBytes = image->bytesPerRow();
    auto* to = static_cast<uint8_t*>(destination);
    size_t total = 0;
    // The whole size is checked before the first read, so an overflowing height x rowBytes leaves
    // the destination untouched.
    if (!dgHelpersMultiply(height, rowBytes, &total))
        return 0;
    if (imageRowBytes == rowBytes)
        return dgHelpersReadFully(*session, to, total);
    const size_t common = std::min(rowBytes, imageRowBytes);
    for (size_t row = 0; row < height; ++row) {
        // Rows copied before a failed one stay in the destination, although the answer is 0.
        if (dgHelpersReadFully(*session, to, common) < common)
            return 0;
        // For image rows of 1040 bytes and a rowBytes of 1024, each row reads 1024 and skips 16.
        // The last row skips nothing, as no row follows it. When the destination rows are the
        // longer ones, their tails are not written, yet the returned total counts them.
        if (imageRowBytes > rowBytes && row + 1 < height)
            session->skipForward(imageRowBytes - common);
        to += rowBytes;
    }
    return total;
}

fnd::Ref<cg::Image> DGEnableRGB8AlphaChannel(fnd::Ref<cg::Image> image, const iio::ImageSource* source, bool force)
{
    if (!image || image->bitsPerPixel() != 32)
        return image;
    if (!force && (!source || source->type() != iio::kUTTypeJPEG))
        return image;
    const uint32_t alpha = image->alphaInfo();
    if (alpha != 5 && alpha != 6)
        return image;
    // The low five bits of the bitmap info hold the alpha info, so only they are replaced: 0x2006
    // becomes 0x2002, with the byte order bits kept.
    const uint32_t bitmapInfo = (image->bitmapInfo() & ~uint32_t(0x1F)) | (alpha == 6 ? 2u : 1u);
    fnd::Ref<cg::Image> withAlpha = cg::Image::create(image->width(), image->height(), image->bitsPerComponent(),
        image->bitsPerPixel(), image->bytesPerRow(), image->colorSpace(), bitmapInfo, image->dataProvider(),
        image->decode(), image->shouldInterpolate(), image->renderingIntent());
    return withAlpha ? withAlpha : image;
}

// Has to stay the counterpart of the calloc in DGCGImageScale.
void DGCGImageScaleFreeImageMemory(void*, const void* data, size_t) { std::free(const_cast<void*>(data)); }

fnd::Ref<cg::Image> DGCGImageScale(const cg::Image* image, size_t width, size_t height)
{
    if (!image || width == 0 || height == 0 || image->bitsPerComponent() == 0)
        return nullptr;
    const size_t bitsPerComponent = image->bitsPerComponent();
    // Counts colour channels only: 32 bits at 8 per component give 4, less 1 for alpha or a
    // skipped byte, so 3. Grey with alpha, 16 bits at 8, comes to 1 and takes the generic RGB
    // space below.
    size_t components = image->bitsPerPixel() / bitsPerComponent;
    if (image->alphaInfo() != 0 && components > 0)
        --components;
    fnd::Ref<cg::ColorSpace> space = image->colorSpace();
    // Both output formats are RGB layouts, which a one-channel colour space would not fit.
    if (components == 1 || !space)
        space = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGB);
    if (!space)
        return nullptr;

    const int format = bitsPerComponent == 16 ? kDGFormatRGBA16 : kDGFormatARGB8;
    const size_t formatBits = DGBitsPerComponentsPtr[format];
    const uint32_t bitmapInfo = DGFormatAlphaInfoPtr[format];
    const size_t bitsPerPixel = (DGComponentCountsPtr[format] * formatBits) & ~size_t(7);
    size_t rowBytes = 0;
    size_t bytes = 0;
    // The second test keeps the addition of 15 in the rounding below from wrapping round to a tiny
    // row size.
    if (!dgHelpersMultiply(bitsPerPixel / 8, width, &rowBytes) || rowBytes > std::numeric_limits<size_t>::max() - 15)
        return nullptr;
    // At 32 bits per pixel a width of 101 needs 404 bytes, which rounds up to 416.
    rowBytes = (rowBytes + 15) & ~size_t(15);
    if (!dgHelpersMultiply(rowBytes, height, &bytes))
        return nullptr;
    // The zero fill matters: drawing blends with what the buffer holds, so transparent parts of
    // the source would otherwise mix with stray memory.
    void* buffer = std::calloc(1, bytes);
    if (!buffer)
        return nullptr;
    fnd::Ref<cg::Context> context
        = cg::Context::createBitmap(buffer, width, height, formatBits, rowBytes, space, bitmapInfo);
    // Until a provider takes the buffer over, this function owns it and has to free it on each
    // early return.
    if (!context) {
        std::free(buffer);
        return nullptr;
    }
    context->setInterpolationQuality(cg::kCGInterpolationHigh);
    context->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *image);
    // The context goes first because it points into the buffer, which is about to be handed to the
    // provider or, on failure, freed.
    context.reset();

    fnd::Ref<cg::DataProvider> provider
        = cg::DataProvider::createWithData(nullptr, buffer, bytes, &DGCGImageScaleFreeImageMemory);
    if (!provider) {
        std::free(buffer);
        return nullptr;
    }
    return cg::Image::create(width, height, formatBits, bitsPerPixel, rowBytes, space, bitmapInfo, provider, nullptr,
        false, cg::kCGRenderingIntentRelativeColorimetric);
}
