// Fitted pictures: decoded to the drawn size, then drawn once into the
// context's BGRA8 buffer.

#include "TavoloRenderer/Source/engine/images/TRFittedPicture.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <cmath>

namespace {

// Alpha is the high byte of a 32-bit word stored little-endian, so a pixel lies in memory as B, G,
// R, A, the byte order of the BGRA8 buffer it is drawn into.
constexpr uint32_t kTRBGRAPremultiplied = pixfmt::kAlphaPremultipliedFirst | pixfmt::kByteOrder32Little;

std::string trSourceError(const iio::ImageSource& source, const char* fallback)
{
    fnd::Ref<fnd::Error> error = source.lastError();
    return error ? error->localizedDescription().str() : std::string(fallback);
}

// The image drawn 1:1 into a BGRA8 premultiplied buffer in the context's colour space.
fnd::Ref<qc::Image> trDrawnPicture(const cg::Image& image, qc::Context& context, std::string* error)
{
    const int w = int(image.width()), h = int(image.height());
    fnd::Ref<cg::ColorSpace> space = context.colorSpaceRef();
    fnd::Ref<qc::PixelBuffer> buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h, space);
    // The bitmap context draws straight into the buffer's memory, so it must use the buffer's own
    // bytesPerRow, which can be larger than 4 × w. A failed buffer gives a null context too, so
    // the one check below covers both.
    fnd::Ref<cg::Context> bitmap = buffer
        ? cg::Context::createBitmap(buffer->baseAddress(), size_t(w), size_t(h), 8, buffer->bytesPerRow(), space,
            kTRBGRAPremultiplied)
        : nullptr;
    if (!bitmap) {
        *error = "no pixel buffer for the picture";
        return nullptr;
    }
    if (!bitmap->drawImage(cg::Rect { { 0, 0 }, { double(w), double(h) } }, image)) {
        *error = "the picture's pixels do not decode";
        return nullptr;
    }
    return qc::Image::withPixelBuffer(std::move(buffer));
}

// A source holds a whole picture: a file cut short is refused, not shown with its missing rows filled.
bool trWhole(const iio::ImageSource& source, std::string* error)
{
    // Refuses any status but complete. A truncated file gets a fixed text; for the others the
    // source's last error is used, or the fallback when it has none.
    const int status = source.status();
    if (status == iio::kCGImageStatusComplete)
        return true;
    *error = status == iio::kCGImageStatusIncomplete ? "the file ends before its picture does"
                                                     : trSourceError(source, "not a readable picture");
    return false;
}

} // namespace

// The fitted size is passed as options that a decoder may be unable to follow, so a non-null
// result can have another size than asked; the caller has to compare.
fnd::Ref<cg::Image> TRFittedSourceImage(iio::ImageSource& source, size_t width, size_t height, std::string* error)
{
    if (!trWhole(source, error))
        return nullptr;
    fnd::Ref<fnd::Dictionary> options = fnd::Dictionary::createMutable();
    options->setObject(int64_t(width), fnd::String(iio::kCGImageSourceFittedPixelWidth));
    options->setObject(int64_t(height), fnd::String(iio::kCGImageSourceFittedPixelHeight));
    fnd::Ref<cg::Image> image = source.createImageAtIndex(0, fnd::Value(options));
    if (!image)
        *error = trSourceError(source, "no picture in the file");
    return image;
}

fnd::Ref<qc::Image> TRFittedPicture(const std::string& path, TRFloatSize size, qc::Context& context,
    std::string* error, size_t expectedWidth, size_t expectedHeight)
{
    fnd::Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(path);
    if (!source) {
        *error = "the file cannot be opened";
        return nullptr;
    }
    if (!trWhole(*source, error))
        return nullptr;
    fnd::Ref<cg::Image> whole = source->createImageAtIndex(0);
    if (!whole) {
        *error = trSourceError(*source, "not a readable picture");
        return nullptr;
    }
    // An expectedWidth of 0 turns off the check for both sides, so an expectedHeight given alone
    // is not looked at.
    if (expectedWidth > 0 && (whole->width() != expectedWidth || whole->height() != expectedHeight)) {
        *error = "the picture is not of the expected size";
        return nullptr;
    }
    const double width = std::round(size.width), height = std::round(size.height);
    // Width alone decides: an 800 × 2000 file for a size of 1000 × 500 is drawn at 800 × 2000. A
    // size that rounds below one pixel, such as 0.4, also ends here, and the negated comparisons
    // send NaN the same way.
    if (!(double(whole->width()) > size.width) || !(width >= 1) || !(height >= 1))
        return trDrawnPicture(*whole, context, error);
    fnd::Ref<cg::Image> fitted = TRFittedSourceImage(*source, size_t(width), size_t(height), error);
    if (!fitted)
        return nullptr;
    if (fitted->width() == size_t(width) && fitted->height() == size_t(height))
        return trDrawnPicture(*fitted, context, error);
    // Not fitted by its decoder: decoded whole, scaled by the context's image scaling.
    fnd::Ref<qc::Image> image = qc::Image::withBitmap(std::move(fitted));
    // The factors come from `whole`, since `fitted` has been moved from. For 4000 × 3000 drawn at
    // 1024 × 768 both are 0.256; kept separate, they allow for a rounded size whose aspect differs
    // slightly from the file's.
    fnd::Ref<qc::Image> scaled = image ? image->createScaledImage(width / double(whole->width()),
                                             height / double(whole->height()))
                                       : nullptr;
    // A null from any of the steps above carries through to `buffer`, so the single check below
    // reports them all.
    fnd::Ref<qc::PixelBuffer> buffer = scaled
        ? context.imageManager().createPixelBuffer(
            *scaled, qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), fnd::Rect {}, &context.colorSpace(), {})
        : nullptr;
    if (!buffer) {
        *error = "the picture's pixels do not decode";
        return nullptr;
    }
    return qc::Image::withPixelBuffer(std::move(buffer));
}
