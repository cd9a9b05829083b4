/*
 * Wraps a block of pixel bytes as an image that can be copied out by rectangle or handed to Core
 * Image and Core Graphics. Creation checks the described rows against the data's length once, and
 * the later reads build on that check instead of repeating it. The fields are set during
 * initialisation and no method here changes them afterwards. Both image forms and the copying loop
 * start from the same data object and row stride.
 */
#include "ostrite/core/providers/DGBitmapProvider.hpp"

#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(DGBitmapProvider)

fnd::Ref<DGBitmapProvider> DGBitmapProvider::createWithBitmap(fnd::Ref<fnd::Data> bitmap,
    size_t bytesPerRow, DGSize_st size, int format, const DGColorSpace* colorSpace,
    DGRect_st extent, int64_t rotation)
{
    auto provider = fnd::Ref<DGBitmapProvider>::adopt(new DGBitmapProvider());
    return provider->initWithBitmap(
               std::move(bitmap), bytesPerRow, size, format, colorSpace, extent, rotation)
        ? provider
        : nullptr;
}

bool DGBitmapProvider::initWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow,
    DGSize_st size, int format, const DGColorSpace* colorSpace, DGRect_st extent, int64_t rotation)
{
    const uint64_t bits = dgprovider::bitsPerPixel(format);
    if (!bitmap || bits == 0 || size.width == 0 || size.height == 0 || size.width > UINT32_MAX
        || size.height > UINT32_MAX)
        return false;
    // The rows the bitmap must hold: (height - 1) full rows and the pixels of the last one.
    const uint64_t rowPixelBytes = (size.width * bits + 7) / 8;
    if (bytesPerRow < rowPixelBytes)
        return false;
    // Widened to 128 bits because a huge row stride times the height can pass 64 bits and wrap to
    // a small number. The last row needs no padding: 100 x 50 pixels of 32 bits with 416-byte rows
    // need 416 * 49 + 400 = 20784 bytes.
    const unsigned __int128 needed
        = static_cast<unsigned __int128>(bytesPerRow) * (size.height - 1) + rowPixelBytes;
    if (needed > bitmap->length())
        return false;
    bitmap_ = bitmap->isMutable() ? fnd::Data::create(bitmap->bytes(), bitmap->length())
                                  : std::move(bitmap);
    bpr_ = bytesPerRow;
    size_ = size;
    colorSpace_ = colorSpace ? fnd::dynamicRefCast<DGColorSpace>(colorSpace->copy()) : nullptr;
    format_ = format;
    extent_ = extent;
    rotation_ = rotation;
    return true;
}

bool DGBitmapProvider::isReadyForRect(DGRect_st rect) { return DGContainsRect(rect, extent_); }

fnd::Ref<ci::Image> DGBitmapProvider::CIImage()
{
    const int32_t ciFormat = dgprovider::coreImageFormat(format_);
    if (ciFormat == 0)
        return nullptr;
    return ci::Image::imageWithBitmapData(bitmap_, bpr_,
        cg::Size { double(size_.width), double(size_.height) }, static_cast<ci::Format>(ciFormat),
        dgprovider::graphicsSpace(colorSpace_.get()));
}

fnd::Ref<cg::Image> DGBitmapProvider::retainedCGImage()
{
    auto data = cg::DataProvider::createWithData(bitmap_);
    if (!data)
        return nullptr;
    return cg::Image::create(size_.width, size_.height, dgprovider::bitsPerComponent(format_),
        dgprovider::bitsPerPixel(format_), bpr_, dgprovider::graphicsSpace(colorSpace_.get()),
        dgprovider::bitmapInfo(format_), data, nullptr, true, cg::kCGRenderingIntentDefault);
}

bool DGBitmapProvider::provideImageData(
    void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    const DGRect_st wanted = rect ? *rect : DGZeroRect;
    // The extent's origin is the bitmap's first pixel; the bitmap holds size_ pixels.
    const DGRect_st stored = DGMakeRect(extent_.origin.x, extent_.origin.y,
        std::min(extent_.size.width, size_.width), std::min(extent_.size.height, size_.height));
    const DGRect_st part = DGIntersectionRect(stored, wanted);
    // Tested before the destination, so a null destination still answers true when there is
    // nothing to copy. A null rect stands for the zero rectangle and ends here too.
    if (DGRectIsEmpty(part))
        return true;
    const uint64_t pixelBytes = DGFormatBytesPerPixel(format_);
    if (!destination || pixelBytes == 0)
        return false;
    // The part lies inside both rectangles, so none of these differences is negative. With a 100 x
    // 50 extent at (10, 20) and a wanted 30 x 10 at (0, 25), the part is 20 x 10 at (10, 25): dx
    // 10, dy 0, sx 0, sy 5.
    const uint64_t dx = static_cast<uint64_t>(part.origin.x - wanted.origin.x);
    const uint64_t dy = static_cast<uint64_t>(part.origin.y - wanted.origin.y);
    const uint64_t sx = static_cast<uint64_t>(part.origin.x - extent_.origin.x);
    const uint64_t sy = static_cast<uint64_t>(part.origin.y - extent_.origin.y);
    const uint64_t runBytes = part.size.width * pixelBytes;
    // The left gap counts as well as the run. The destination's height is not passed in, so the
    // caller must provide rows for the whole wanted rectangle.
    if ((dx + part.size.width) * pixelBytes > bytesPerRow)
        return false;
    const uint8_t* source = bitmap_->bytes() + sx * pixelBytes + sy * bpr_;
    uint8_t* target = static_cast<uint8_t*>(destination) + dx * pixelBytes + dy * bytesPerRow;
    for (uint64_t row = 0; row < part.size.height; ++row) {
        std::memcpy(target, source, runBytes);
        source += bpr_;
        target += bytesPerRow;
    }
    return true;
}

fnd::String DGBitmapProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return describeWithClassName(prefix);
}
