// Image additions (see ISImageExtensions.hpp).

#include "pressmark/additions/ISImageExtensions.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "iio/ImageSource.hpp"

#include "fnd/Dictionary.hpp"

#include <cmath>

using namespace fnd;

namespace {

// Loads image files and redraws them at a requested pixel size. Paths go through an image source,
// which gives either the decoded first image or just its stored dimensions; decoded images are
// then stretched over a new RGBA bitmap. Bundle lookup combines the two, reading a file's
// dimensions first and asking for the image at that size. Failures come back as a null image or an
// empty size.
constexpr uint32_t kISImageBitmapInfo = 1; // RGBA, premultiplied, 8 bits
// Limits what one request can allocate: at four bytes per pixel, a bitmap with both sides at this
// bound already takes 4 GiB.
constexpr double kISMaximumImageSide = 32768;

Ref<cg::Image> decodeImageFile(const String& path)
{
    if (path.isEmpty())
        return nullptr;
    Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(path.utf8());
    return source ? source->createImageAtIndex(0) : nullptr;
}

Ref<cg::Image> drawFilling(const cg::Image& image, Size size)
{
    // Written as a negated "in range" test so that NaN is refused too; converting NaN or a
    // negative size to size_t would be undefined.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kISMaximumImageSide && size.height <= kISMaximumImageSide))
        return nullptr;
    Ref<cg::Context> context = cg::Context::createBitmap(nullptr, size_t(size.width), size_t(size.height), 8, 0,
        cg::ColorSpace::createDeviceRGB(), kISImageBitmapInfo);
    // The rectangle uses the truncated sides, so it matches the bitmap's edges exactly.
    if (!context || !context->drawImage(Rect { { 0, 0 }, { double(size_t(size.width)), double(size_t(size.height)) } }, image))
        return nullptr;
    return context->createImage();
}

// Asks the source for properties and not for an image, so callers can learn the dimensions without
// requesting a decode.
Size pixelSizeOfFile(const String& path)
{
    if (path.isEmpty())
        return Size {};
    Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(path.utf8());
    Ref<Dictionary> properties = source ? source->copyPropertiesAtIndex(0).asDictionary() : nullptr;
    if (!properties)
        return Size {};
    return Size { properties->objectForKey("PixelWidth").doubleValue(), properties->objectForKey("PixelHeight").doubleValue() };
}

} // namespace

// Scales by the longer side first and falls back to the other if that overflows the box. For 400
// by 300 in 100 by 50, the width gives 0.25 and a height of 75, too tall, so 50 / 300 is used and
// the result is 67 by 50. Small images are enlarged to fit.
Size ISSizeOfImageOfSizeScaledToFitInSize(Size image, Size box)
{
    if (!(image.width > 0 && image.height > 0))
        return Size {};
    double scale;
    if (image.height > image.width) {
        scale = box.height / image.height;
        if (image.width * scale > box.width)
            scale = box.width / image.width;
    } else {
        scale = box.width / image.width;
        if (image.height * scale > box.height)
            scale = box.height / image.height;
    }
    return Size { std::round(image.width * scale), std::round(image.height * scale) };
}

Ref<cg::Image> ISCGImageCreateForJPEGAtPath(const String& path)
{
    return decodeImageFile(path);
}

namespace ISNSImageExtensions {

Ref<cg::Image> imageAtPath(const String& path, Size size, bool* tookJPEGPath)
{
    bool jpeg = ISNSStringExtensions::isPathToJPEG(path);
    // Set before decoding, so the caller learns the route even when the result is null.
    if (tookJPEGPath)
        *tookJPEGPath = jpeg;
    if (jpeg)
        return fastJPEGImageAtPath(path, size);
    Ref<cg::Image> whole = decodeImageFile(path);
    return whole ? drawFilling(*whole, size) : nullptr;
}

Ref<cg::Image> fastJPEGImageAtPath(const String& path, Size size)
{
    Ref<cg::Image> decoded = ISCGImageCreateForJPEGAtPath(path);
    return decoded ? drawFilling(*decoded, size) : nullptr;
}

Size sizeOfImageAtPath(const String& path)
{
    return pixelSizeOfFile(path);
}

Size fastJPEGSizeOfImageAtPath(const String& path)
{
    return pixelSizeOfFile(path);
}

Ref<cg::Image> imageWithSize(Size size)
{
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kISMaximumImageSide && size.height <= kISMaximumImageSide))
        return nullptr;
    Ref<cg::Context> context = cg::Context::createBitmap(nullptr, size_t(size.width), size_t(size.height), 8, 0,
        cg::ColorSpace::createDeviceRGB(), kISImageBitmapInfo);
    return context ? context->createImage() : nullptr;
}

Ref<cg::Image> imageNamedInBundle(const String& name, const Bundle& bundle)
{
    if (name.isEmpty())
        return nullptr;
    // The name is tried as given first, which serves names that already carry an extension. After
    // that the order of the list decides: a png is taken before a tiff of the same name.
    String path = bundle.pathForResource(name, String());
    for (const char* type : { "png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp", "icns" }) {
        if (!path.isEmpty())
            break;
        path = bundle.pathForResource(name, String(type));
    }
    if (path.isEmpty())
        return nullptr;
    const Size size = pixelSizeOfFile(path);
    // Passing the file's own dimensions makes the later redraw keep the original size. A file with
    // a side above kISMaximumImageSide therefore gives null.
    return size.width >= 1 && size.height >= 1 ? imageAtPath(path, size) : nullptr;
}

Ref<cg::Image> imageScaledToSize(const cg::Image& image, Size size)
{
    return drawFilling(image, size);
}

Size pixelSizeForScreen(const cg::Image& image)
{
    return Size { double(image.width()), double(image.height()) };
}

} // namespace ISNSImageExtensions
