// Bitmap image reps: validation of the layout, the pixels, encoding through iio.

#include "appkit/BitmapImageRep.hpp"

#include "appkit/Color.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <cstdlib>
#include <cstring>

// Holds RGB pixels, four bytes each, in one buffer that it either allocates itself or borrows from
// the caller. The other initialisers and copy go through initWithBitmapDataPlanes, whose checks
// let later code multiply row bytes by height without testing for overflow again. Drawing goes
// through a context made on first use over that same buffer, while CGImage takes a snapshot of it,
// which is also what gets encoded. A property dictionary goes with the pixels and may hold the
// colour profile that CGImage attaches.
FND_DEFINE_CLASS_NAMED(appkit::BitmapImageRep, "NSBitmapImageRep", nullptr)

namespace appkit {
namespace {

// Own buffers past this are refused before anything is allocated.
constexpr size_t kRepMaxOwnBytes = size_t(1) << 32;

// Logs the reason and returns null, so that each check can refuse in a single return statement.
fnd::Ref<BitmapImageRep> repRefuse(const char* fault)
{
    fnd::log("NSBitmapImageRep: %@", fnd::String(fault));
    return nullptr;
}

} // namespace

// Checks the layout before the object exists. A null planes array, or a null first plane, asks for
// a buffer of the rep's own.
fnd::Ref<BitmapImageRep> BitmapImageRep::initWithBitmapDataPlanes(uint8_t** planes, long pixelsWide,
    long pixelsHigh, long bitsPerSample, long samplesPerPixel, bool hasAlpha, bool isPlanar,
    std::string_view colorSpaceName, long bytesPerRow, long bitsPerPixel)
{
    if (pixelsWide <= 0 || pixelsHigh <= 0)
        return repRefuse("the size must be above 0");
    if (bitsPerSample != 8 || isPlanar)
        return repRefuse("only meshed 8-bit samples are supported");
    if (samplesPerPixel != (hasAlpha ? 4 : 3))
        return repRefuse("3 samples without alpha or 4 with alpha are supported");
    // 0 leaves the choice to the rep and means 32. Three-sample pixels take four bytes as well,
    // with the fourth unused.
    if (bitsPerPixel != 0 && bitsPerPixel != 32)
        return repRefuse("32 bits per pixel are supported");
    if (colorSpaceName != NSCalibratedRGBColorSpace && colorSpaceName != NSDeviceRGBColorSpace)
        return repRefuse("only RGB colour spaces are supported");
    size_t tight = 0, total = 0;
    if (__builtin_mul_overflow(size_t(pixelsWide), size_t(4), &tight))
        return repRefuse("the row size overflows");
    if (bytesPerRow < 0)
        return repRefuse("the row bytes must not be negative");
    // 0 asks for rows without padding. At a width of 10 the tight row is 40 bytes: 0 gives 40, 48
    // is kept with 8 bytes of padding, and 36 is refused below.
    const size_t rowBytes = bytesPerRow == 0 ? tight : size_t(bytesPerRow);
    if (rowBytes < tight)
        return repRefuse("the row bytes are below width × bytes per pixel");
    // Needed for borrowed buffers too, since CGImage and copy later compute the same product
    // unchecked.
    if (__builtin_mul_overflow(rowBytes, size_t(pixelsHigh), &total))
        return repRefuse("the buffer size overflows");
    auto rep = fnd::Ref<BitmapImageRep>::adopt(new BitmapImageRep());
    if (planes && planes[0]) {
        // Borrowed memory: the caller must keep rowBytes × height bytes valid for as long as the
        // rep uses them, and the destructor leaves them alone.
        rep->data_ = planes[0];
    } else {
        if (total > kRepMaxOwnBytes)
            return repRefuse("the buffer is too large");
        // Zeroed, so a new rep with alpha starts fully transparent.
        rep->data_ = static_cast<uint8_t*>(std::calloc(1, total));
        if (!rep->data_)
            return repRefuse("no memory for the buffer");
        // Set only once the allocation has succeeded, so a rep dropped by the refusals above frees
        // nothing.
        rep->ownsData_ = true;
    }
    rep->width_ = size_t(pixelsWide);
    rep->height_ = size_t(pixelsHigh);
    rep->rowBytes_ = rowBytes;
    rep->hasAlpha_ = hasAlpha;
    // Starts at one point per pixel. The size is in points and apart from the pixel counts, which
    // is why copy carries it over separately.
    rep->size_ = { double(pixelsWide), double(pixelsHigh) };
    return rep;
}

// Renders the image into a fresh four-sample rep, whatever the image's own pixel layout. Null or
// empty images give null.
fnd::Ref<BitmapImageRep> BitmapImageRep::initWithCGImage(const cg::Image* image)
{
    if (!image || image->width() == 0 || image->height() == 0)
        return nullptr;
    auto rep = initWithBitmapDataPlanes(nullptr, long(image->width()), long(image->height()), 8, 4, true, false,
        NSCalibratedRGBColorSpace, 0, 32);
    if (!rep || !rep->cgContext())
        return nullptr;
    rep->context_->drawImage(fnd::makeRect(0, 0, double(image->width()), double(image->height())), *image);
    return rep;
}

// Decodes only the first image of the data. A failed decode needs no check of its own, because
// initWithCGImage answers null for a null image.
fnd::Ref<BitmapImageRep> BitmapImageRep::initWithData(const fnd::Data& data)
{
    auto source = iio::ImageSource::createWithData(fnd::Data::create(data.bytes(), data.length()));
    if (!source)
        return nullptr;
    auto image = source->createImageAtIndex(0);
    auto rep = initWithCGImage(image.get());
    if (rep && image && image->colorSpace() && image->colorSpace()->iccData().length() > 0)
        rep->setProperty(NSImageColorSyncProfileData, fnd::Value(image->colorSpace()->copyICCData()));
    return rep;
}

BitmapImageRep::~BitmapImageRep()
{
    // The context draws into data_, so the rep's reference to it goes before the memory does.
    context_ = nullptr;
    if (ownsData_)
        std::free(data_);
}

fnd::Ref<cg::ColorSpace> BitmapImageRep::colourSpace() const
{
    const fnd::Value profile = properties_->objectForKey(fnd::Value(NSImageColorSyncProfileData));
    // The pixels are RGB: a grey or CMYK profile (a grey PNG's, say) cannot
    // describe them, and an image made with it would not draw at all.
    if (auto icc = profile.asData(); icc && icc->length() > 0)
        if (auto space = cg::ColorSpace::createWithICCData(*icc); space && space->numberOfComponents() == 3)
            return space;
    return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
}

// Made on first use and then kept, so later callers share one context and its graphics state. It
// writes straight into data_, so drawing shows up in colorAtX and CGImage at once.
const fnd::Ref<cg::Context>& BitmapImageRep::cgContext()
{
    if (!context_)
        context_ = cg::Context::createBitmap(data_, width_, height_, 8, rowBytes_,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), hasAlpha_ ? 1u : 5u);
    return context_;
}

// Copies the pixels, padding included, so later drawing into the rep does not change an image
// already handed out.
fnd::Ref<cg::Image> BitmapImageRep::CGImage() const
{
    auto bytes = fnd::Data::dataWithLength(rowBytes_ * height_);
    std::memcpy(bytes->mutableBytes(), data_, rowBytes_ * height_);
    return cg::Image::create(width_, height_, 8, 32, rowBytes_, colourSpace(), hasAlpha_ ? 1u : 5u,
        cg::DataProvider::createWithData(std::move(bytes)), nullptr, true, cg::kCGRenderingIntentDefault);
}

// Null outside the bitmap. Row 0 is the first row in memory.
fnd::Ref<Color> BitmapImageRep::colorAtX(long x, long y) const
{
    if (x < 0 || y < 0 || size_t(x) >= width_ || size_t(y) >= height_)
        return nullptr;
    const uint8_t* p = data_ + size_t(y) * rowBytes_ + size_t(x) * 4;
    const double a = hasAlpha_ ? p[3] / 255.0 : 1.0;
    // Undoes the premultiplication: a stored 64 under alpha 128 gives 64/128 = 0.5. The cap
    // handles bytes larger than their alpha, such as 200 under 100, and zero alpha gives 0 instead
    // of a division by zero.
    auto channel = [&](uint8_t v) { return a > 0 ? std::min(1.0, v / 255.0 / a) : 0.0; };
    return Color::colorWithDeviceRed(channel(p[0]), channel(p[1]), channel(p[2]), a);
}

// A nil value removes the key.
void BitmapImageRep::setProperty(std::string_view key, const fnd::Value& value)
{
    if (value.isNil())
        properties_->removeObjectForKey(fnd::Value(key));
    else
        properties_->setObject(value, fnd::Value(key));
}

fnd::Value BitmapImageRep::valueForProperty(std::string_view key) const
{
    return properties_->objectForKey(fnd::Value(key));
}

// Encodes a snapshot of the pixels into a new data object. Null for types other than the three
// listed, and when the destination cannot be made or finalised.
fnd::Ref<fnd::Data> BitmapImageRep::representationUsingType(int type, const fnd::Value& properties) const
{
    std::string_view uti;
    switch (type) {
    case NSPNGFileType:
        uti = iio::kUTTypePNG;
        break;
    case NSTIFFFileType:
        uti = iio::kUTTypeTIFF;
        break;
    case NSJPEGFileType:
        uti = iio::kUTTypeJPEG;
        break;
    default:
        return nullptr;
    }
    auto out = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(out, uti, 1);
    auto image = CGImage();
    if (!destination || !image)
        return nullptr;
    destination->addImage(image, properties);
    if (!destination->finalize())
        return nullptr;
    return out;
}

// The copy owns its buffer even when this rep borrows one, so the size limit for own buffers
// applies and may yield null. It makes its own context when first asked for one.
fnd::Ref<fnd::Object> BitmapImageRep::copy() const
{
    // Keeps the same row bytes, so that the pixels can move in one memcpy.
    auto rep = initWithBitmapDataPlanes(nullptr, long(width_), long(height_), 8, hasAlpha_ ? 4 : 3, hasAlpha_, false,
        NSCalibratedRGBColorSpace, long(rowBytes_), 32);
    if (!rep)
        return nullptr;
    std::memcpy(rep->data_, data_, rowBytes_ * height_);
    rep->size_ = size_;
    // A separate dictionary, so setProperty on one rep does not show in the other.
    rep->properties_ = fnd::Dictionary::createMutable();
    rep->properties_->setDictionary(*properties_);
    return rep;
}

} // namespace appkit
