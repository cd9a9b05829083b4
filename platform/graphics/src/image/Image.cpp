// Images: validation, crops, the JPEG constructor hook.

#include "cg/Image.hpp"

#include "fnd/ClassInfo.hpp"
#include "platform/graphics/src/image/ImageRows.hpp"

#include <atomic>
#include <cmath>
#include <limits>

// Builds images from a pixel description and a data provider, refusing combinations for which the
// pixel-format layer has no row converter. Image::create is where the fields are checked and
// filled; a crop works out a new provider and row stride and then goes back through it, so it
// meets the same checks. JPEG data takes another route: the call is forwarded to a decoder
// function held in one shared atomic, and gives null while none is installed.
FND_DEFINE_CLASS_NAMED(cg::Image, "CGImage", nullptr)

namespace cg {
namespace {

// The exchange in setJPEGDecoder pairs with the acquire load in createWithJPEGDataProvider, so a
// thread that sees a new pointer also sees what the installing thread wrote before it.
std::atomic<Image::JPEGDecoderFunction> gImageJPEGDecoder { nullptr };

bool imageMultiplyChecked(size_t a, size_t b, size_t& out) noexcept
{
    return !__builtin_mul_overflow(a, b, &out);
}

std::optional<pixfmt::Model> imageModelFor(const ColorSpace* space, size_t bitsPerComponent, size_t bitsPerPixel,
    uint32_t bitmapInfo)
{
    if (space) {
        switch (space->model()) {
        case kCGColorSpaceModelMonochrome:
            return pixfmt::Model::Gray;
        case kCGColorSpaceModelRGB:
            return pixfmt::Model::RGB;
        case kCGColorSpaceModelCMYK:
            return pixfmt::Model::CMYK;
        default:
            return std::nullopt;
        }
    }
    const uint32_t alpha = bitmapInfo & pixfmt::kAlphaInfoMask;
    // The caller must have ruled out zero bits per component. Without a colour space the model
    // follows from the count: 32 bits at 8 each is 4 stored, so CMYK with kAlphaNone and RGB with
    // any other alpha setting.
    const size_t stored = bitsPerPixel / bitsPerComponent;
    const size_t colour = stored - (alpha == pixfmt::kAlphaNone ? 0 : 1);
    if (colour == 1)
        return pixfmt::Model::Gray;
    if (colour == 3)
        return pixfmt::Model::RGB;
    if (colour == 4)
        return pixfmt::Model::CMYK;
    return std::nullopt;
}

void imageReleaseParentProvider(void* info, const void*, size_t)
{
    static_cast<DataProvider*>(info)->release();
}

} // namespace

fnd::Ref<Image> Image::create(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
    size_t bytesPerRow, fnd::Ref<ColorSpace> space, uint32_t bitmapInfo, fnd::Ref<DataProvider> provider,
    const double* decode, bool shouldInterpolate, ColorRenderingIntent intent)
{
    // These checks come first because later steps rely on them: imageModelFor divides by
    // bitsPerComponent, and height - 1 below would wrap at zero.
    if (width == 0 || height == 0 || !provider || bitsPerComponent == 0 || bitsPerPixel == 0
        || bitsPerPixel % 8 != 0 || bitsPerPixel < bitsPerComponent || bitsPerComponent > 32 || bitsPerPixel > 128)
        return nullptr;
    const auto model = imageModelFor(space.get(), bitsPerComponent, bitsPerPixel, bitmapInfo);
    if (!model)
        return nullptr;
    const auto layout = pixfmt::Layout::describe(*model, bitsPerComponent, bitsPerPixel, bitmapInfo);
    if (!layout || layout->bytesPerPixel() * 8 != bitsPerPixel || !pixfmt::RowConverter::forLayout(*layout))
        return nullptr;
    if (space && space->numberOfComponents() != layout->colorComponents())
        return nullptr;
    // The last row needs only its pixels, not its padding: 10 pixels of 4 bytes, stride 64 and
    // height 3 need 2 * 64 + 40 = 168 bytes. Each step is checked for overflow.
    size_t pixelBytes = 0, total = 0;
    if (!imageMultiplyChecked(width, layout->bytesPerPixel(), pixelBytes) || bytesPerRow < pixelBytes
        || !imageMultiplyChecked(height - 1, bytesPerRow, total) || __builtin_add_overflow(total, pixelBytes, &total))
        return nullptr;
    // The length of a sequential provider is not tested here, so a stream that is too short shows
    // up only when its rows are read.
    if (provider->kind() != DataProvider::Kind::Sequential && provider->knownLength() < total)
        return nullptr;

    auto image = fnd::Ref<Image>::adopt(new Image());
    image->width_ = width;
    image->height_ = height;
    image->bitsPerComponent_ = bitsPerComponent;
    image->bitsPerPixel_ = bitsPerPixel;
    image->bytesPerRow_ = bytesPerRow;
    image->space_ = std::move(space);
    image->bitmapInfo_ = bitmapInfo;
    image->provider_ = std::move(provider);
    if (decode) {
        // Two values for each colour component and none for alpha, so an RGB image reads six; the
        // caller's array must hold that many.
        const size_t n = 2 * layout->colorComponents();
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(decode[i]))
                return nullptr;
            image->decode_[i] = decode[i];
        }
        image->hasDecode_ = true;
    }
    image->interpolate_ = shouldInterpolate;
    image->intent_ = intent;
    image->layout_ = *layout;
    return image;
}

fnd::Ref<Image> Image::createWithJPEGDataProvider(fnd::Ref<DataProvider> jpegData, const double* decode,
    bool shouldInterpolate, ColorRenderingIntent intent)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the decoder in between.
    const JPEGDecoderFunction decoder = gImageJPEGDecoder.load(std::memory_order_acquire);
    if (!decoder || !jpegData)
        return nullptr;
    return decoder(std::move(jpegData), decode, shouldInterpolate, intent);
}

Image::JPEGDecoderFunction Image::setJPEGDecoder(JPEGDecoderFunction decoder) noexcept
{
    return gImageJPEGDecoder.exchange(decoder, std::memory_order_acq_rel);
}

fnd::Ref<Image> Image::createWithImageInRect(const Rect& rect) const
{
    // Row 0 of the crop rectangle is the first row in memory, as the offsets below multiply y by
    // the stride directly.
    const Rect whole = fnd::makeRect(0, 0, double(width_), double(height_));
    const Rect part = rectIntersection(rectIntegral(rect), whole);
    if (rectIsEmpty(part))
        return nullptr;
    const auto x = size_t(part.origin.x), y = size_t(part.origin.y);
    const auto w = size_t(part.size.width), h = size_t(part.size.height);
    if (x == 0 && y == 0 && w == width_ && h == height_)
        return fnd::Ref<Image>::retain(const_cast<Image*>(this));
    const size_t pixel = bitsPerPixel_ / 8;
    fnd::Ref<DataProvider> provider;
    size_t rowBytes = bytesPerRow_;
    if (provider_->kind() == DataProvider::Kind::Direct) {
        // Share the parent's bytes: the new provider keeps the parent provider alive.
        provider_->retain();
        // The parent's stride is kept, and the span ends at the last row's pixels: x 2, y 1, w 3,
        // h 2 with 4-byte pixels and stride 40 starts at byte 48 and is 40 + 12 = 52 bytes long.
        // The release callback gives back the reference taken just above.
        provider = DataProvider::createWithData(provider_.get(), provider_->directBytes() + y * bytesPerRow_ + x * pixel,
            (h - 1) * bytesPerRow_ + w * pixel, imageReleaseParentProvider);
    } else {
        rowBytes = w * pixel;
        auto session = AccessSession::create(provider_);
        if (!session)
            return nullptr;
        auto bytes = fnd::Data::dataWithLength(rowBytes * h);
        uint8_t* out = bytes->mutableBytes();
        const uint64_t start = uint64_t(y) * bytesPerRow_ + uint64_t(x) * pixel;
        if (session->skipForward(start) != start)
            return nullptr;
        for (size_t r = 0; r < h; ++r) {
            if (!detail::readFully(*session, out + r * rowBytes, rowBytes))
                return nullptr;
            // Moves from the end of one cropped row to the start of the next. No skip follows the
            // last row, because the source need not hold any bytes after it.
            if (r + 1 < h && session->skipForward(bytesPerRow_ - rowBytes) != bytesPerRow_ - rowBytes)
                return nullptr;
        }
        provider = DataProvider::createWithData(std::move(bytes));
    }
    return create(w, h, bitsPerComponent_, bitsPerPixel_, rowBytes, space_, bitmapInfo_, std::move(provider), decode(),
        interpolate_, intent_);
}

} // namespace cg
