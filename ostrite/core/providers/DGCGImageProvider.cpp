/*
 * Wraps a Core Graphics image, reads its bytes in sequence, and can replace it with a turned
 * redraw. Extent, format and colour space are worked out from the held image on each call, so they
 * follow a rotation without separate bookkeeping. A null image is accepted at creation, which is
 * why the methods test for it. The free function at the end draws an image twice into a canvas of
 * another aspect ratio. Both redraws allocate their own pixels and pass ownership to a data
 * provider, whose release callback frees them.
 */
#include "ostrite/core/providers/DGCGImageProvider.hpp"

#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

FND_DEFINE_CLASS(DGCGImageProvider)

namespace {

// Release callback of the memory a redraw allocates.
void cgProviderFreeDataBuffer(void*, const void* data, size_t)
{
    // Pairs with the calloc in rotateImage. The cast is needed because the callback receives the
    // memory as const.
    std::free(const_cast<void*>(data));
}

} // namespace

fnd::Ref<DGCGImageProvider> DGCGImageProvider::createWithCGImage(
    fnd::Ref<cg::Image> image, int64_t rotation)
{
    auto provider = fnd::Ref<DGCGImageProvider>::adopt(new DGCGImageProvider());
    return provider->initWithCGImage(std::move(image), rotation) ? provider : nullptr;
}

bool DGCGImageProvider::initWithCGImage(fnd::Ref<cg::Image> image, int64_t rotation)
{
    image_ = std::move(image);
    rotation_ = rotation;
    return true;
}

DGRect_st DGCGImageProvider::extent() const
{
    return image_ ? DGMakeRect(0, 0, image_->width(), image_->height()) : DGZeroRect;
}

int DGCGImageProvider::format() const { return DGFormatFromCGImage(image_.get()); }

fnd::Ref<DGColorSpace> DGCGImageProvider::colorSpace() const
{
    if (!image_)
        return nullptr;
    auto space = DGColorSpace::newColorSpaceWithColorSpaceRef(image_->colorSpace());
    // A space whose name is not known is reported as sRGB, so callers with an image get a named
    // space to work with.
    if (!space || space->name() == fnd::String(kOstriteUnknownColorSpaceName))
        space = DGColorSpace::newsRGBColorSpace();
    return space;
}

bool DGCGImageProvider::isReadyForRect(DGRect_st rect)
{
    return image_ && DGContainsRect(rect, extent());
}

fnd::Ref<ci::Image> DGCGImageProvider::CIImage()
{
    return image_ ? ci::Image::imageWithCGImage(image_) : nullptr;
}

bool DGCGImageProvider::provideImageData(
    void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    if (!image_)
        return false;
    const DGRect_st wanted = rect ? *rect : DGZeroRect;
    const DGRect_st part = DGIntersectionRect(wanted, extent());
    const uint64_t pixelBytes = image_->bitsPerPixel() / 8;
    // Unlike the bitmap provider, an empty overlap is a failure here, and so is a null rect, which
    // becomes the zero rectangle. Pixels of less than 8 bits give pixelBytes 0 and are refused as
    // well.
    if (DGRectIsEmpty(part) || !destination || pixelBytes == 0)
        return false;
    const uint64_t dx = static_cast<uint64_t>(part.origin.x - wanted.origin.x);
    const uint64_t dy = static_cast<uint64_t>(part.origin.y - wanted.origin.y);
    const uint64_t runBytes = part.size.width * pixelBytes;
    if ((dx + part.size.width) * pixelBytes > bytesPerRow)
        return false;
    auto session = cg::AccessSession::create(image_->dataProvider());
    if (!session)
        return false;
    const uint64_t sourceRowBytes = image_->bytesPerRow();
    // The extent starts at (0, 0), so the part's origin is also its position in the source. With
    // 416-byte rows and 4-byte pixels, a part at (10, 5) starts at 416 * 5 + 4 * 10 = 2120.
    const uint64_t start = sourceRowBytes * static_cast<uint64_t>(part.origin.y)
        + pixelBytes * static_cast<uint64_t>(part.origin.x);
    if (session->skipForward(start) != start)
        return false;
    uint8_t* target = static_cast<uint8_t*>(destination) + dx * pixelBytes + dy * bytesPerRow;
    // One read can serve all rows when both strides are equal, since source and destination then
    // reach their next row together. The wanted rectangle must also start at the left edge and lie
    // fully inside the image.
    if (sourceRowBytes == bytesPerRow && part.origin.x == 0 && dx == 0 && dy == 0
        && part.size.width == wanted.size.width && part.size.height == wanted.size.height) {
        // Whole rows in one piece; the last row's padding may be missing from the source.
        const uint64_t total = (part.size.height - 1) * sourceRowBytes + runBytes;
        return session->getBytes(target, total) == total;
    }
    // Reading a run already moves the session past it, so the skip covers just the rest of the
    // source row. There is no skip after the last row, whose padding may be absent. A failure
    // partway leaves the earlier rows written in the destination.
    for (uint64_t row = 0; row < part.size.height; ++row) {
        if (session->getBytes(target, runBytes) != runBytes)
            return false;
        target += bytesPerRow;
        if (row + 1 < part.size.height
            && session->skipForward(sourceRowBytes - runBytes) != sourceRowBytes - runBytes)
            return false;
    }
    return true;
}

bool DGCGImageProvider::rotateImage(int64_t degrees)
{
    // The argument is the angle to end at, not an amount to add. This test comes first, so the
    // current angle succeeds even without an image.
    if (degrees == rotation_)
        return true;
    if (!image_ || degrees % 90 != 0)
        return false;
    const int own = format();
    int working = own;
    if (dgprovider::bitsPerComponent(own) == 8)
        working = kDGFormatARGB8;
    else if (dgprovider::bitsPerComponent(own) == 16)
        working = kDGFormatRGBA16;
    if (!dgprovider::formatIsValid(working))
        return false;
    const double width = static_cast<double>(image_->width());
    const double height = static_cast<double>(image_->height());
    // Quarter turns counter-clockwise, normalised to 0-3.
    const int64_t delta = rotation_ - degrees;
    // The remainder of a negative number is negative in C++, hence the + 4 and second remainder.
    // Going from 0 to 90 gives delta -90, then -1, then 3: three quarter turns counter-clockwise,
    // which is one clockwise.
    const int64_t quarter = ((delta / 90) % 4 + 4) % 4;
    const DGSize_st turned = DGSizeRotate(DGMakeSize(static_cast<uint64_t>(std::ceil(width)),
                                              static_cast<uint64_t>(std::ceil(height))),
        delta < 0 ? -delta : delta);
    const uint64_t rowBytes
        = bytesPerRowForRectAndFormat(DGMakeRect(0, 0, turned.width, turned.height), working);
    const uint64_t bytes = rowBytes * turned.height;
    if (rowBytes == 0 || rowBytes > UINT32_MAX || !DGPageBytesFitBacking(bytes))
        return false;
    void* memory = std::calloc(1, bytes);
    if (!memory)
        return false;
    auto space = colorSpace();
    auto graphics = dgprovider::graphicsSpace(space.get());
    {
        auto context = cg::Context::createBitmap(memory, turned.width, turned.height,
            dgprovider::bitsPerComponent(own), rowBytes, graphics, dgprovider::bitmapInfo(working));
        if (!context) {
            std::free(memory);
            return false;
        }
        // The translation is set after the rotation but acts on the image first, moving it so that
        // the turn lands it back on the canvas. For one quarter turn of a 400 x 300 image, (x, y)
        // becomes (x, y - 300) and then (300 - y, x), filling 300 x 400.
        context->rotateCTM(static_cast<double>(quarter) * 0.5 * std::numbers::pi);
        if (quarter == 1)
            context->translateCTM(0, -height);
        else if (quarter == 2)
            context->translateCTM(-width, -height);
        else if (quarter == 3)
            context->translateCTM(-width, 0);
        if (!context->drawImage(cg::Rect { { 0, 0 }, { width, height } }, *image_)) {
            std::free(memory);
            return false;
        }
    }
    // Once this succeeds the data provider owns the memory, so the later failure path must not
    // free it by hand.
    auto data = cg::DataProvider::createWithData(nullptr, memory, bytes, cgProviderFreeDataBuffer);
    if (!data) {
        std::free(memory);
        return false;
    }
    auto rotated = cg::Image::create(turned.width, turned.height, dgprovider::bitsPerComponent(own),
        dgprovider::bitsPerPixel(working), rowBytes, graphics, dgprovider::bitmapInfo(working),
        data, nullptr, false, dgprovider::graphicsIntent(space.get()));
    if (!rotated)
        return false;
    // Image and rotation change together after the last step that can fail, so a failed redraw
    // leaves both as they were.
    image_ = std::move(rotated);
    rotation_ = degrees;
    return true;
}

fnd::String DGCGImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return describeWithClassName(prefix);
}

// ---- Aspect ratio ----------------------------------------------------------------------

namespace {

void aspectImageFreeMemory(void*, const void* data, size_t) { std::free(const_cast<void*>(data)); }

} // namespace

fnd::Ref<cg::Image> cgImageOfAspectRatioFromImage(
    const fnd::Ref<cg::Image>& image, double aspectRatio)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!image || !(aspectRatio > 0) || !std::isfinite(aspectRatio))
        return nullptr;
    const double w = static_cast<double>(image->width());
    const double h = static_cast<double>(image->height());
    double newWidth = 0, newHeight = 0, x = 0, y = 0;
    if (aspectRatio > 1.0) {
        newWidth = w;
        newHeight = std::trunc(w / aspectRatio);
        // Rounded down to whole pixels. A 400 x 200 image at ratio 1.6 gets height 250 and y = 25.
        y = std::floor((newHeight - h) * 0.5);
    } else {
        newWidth = std::trunc(h * aspectRatio);
        newHeight = h;
        x = std::floor((newWidth - w) * 0.5);
    }
    // Compared as floats so that a ratio given with few digits still matches: 1.7777778 equals
    // 1920 / 1080 here.
    if (static_cast<float>(w) / static_cast<float>(h) == static_cast<float>(aspectRatio))
        return image;
    if (newWidth < 1 || newHeight < 1)
        return nullptr;
    // One-component sources are drawn in generic RGB; others in their own space.
    const size_t bitsPerComponent = image->bitsPerComponent();
    size_t components = bitsPerComponent ? image->bitsPerPixel() / bitsPerComponent : 0;
    const uint32_t alpha = image->alphaInfo();
    // In Core Graphics the alpha values 0, 5 and 6 mean no alpha channel; otherwise one component
    // is alpha and is not counted. Grey with alpha, 16 bits per pixel at 8 per component, gives 2
    // - 1 = 1.
    if (alpha != 0 && alpha != 5 && alpha != 6 && components > 0)
        --components;
    fnd::Ref<cg::ColorSpace> space = image->colorSpace();
    // The canvas has four 8-bit components including alpha, so it needs an RGB space. Sources of
    // any other colour model therefore fall back to generic RGB too.
    if (components == 1 || !space || space->model() != cg::kCGColorSpaceModelRGB) {
        auto generic = DGColorSpace::newGenericRGBColorSpace();
        space = dgprovider::graphicsSpace(generic.get());
    }
    const size_t width = static_cast<size_t>(newWidth), height = static_cast<size_t>(newHeight);
    // Rounds the row up to a multiple of 16 bytes: width 250 gives 1000, then 1008.
    const size_t rowBytes = (width * 4 + 15) & ~size_t(15);
    void* memory = std::calloc(height, rowBytes);
    if (!memory)
        return nullptr;
    auto context = cg::Context::createBitmap(memory, width, height, 8, rowBytes, space, 2);
    if (!context) {
        std::free(memory);
        return nullptr;
    }
    context->setInterpolationQuality(cg::kCGInterpolationHigh);
    // The order matters: the stretched copy goes down first as the backdrop, then the image at its
    // own size over it.
    const bool drawn = context->drawImage(cg::Rect { { 0, 0 }, { newWidth, newHeight } }, *image)
        && context->drawImage(cg::Rect { { x, y }, { w, h } }, *image);
    // Releases the context before its memory is freed or handed to the data provider.
    context = nullptr;
    if (!drawn) {
        std::free(memory);
        return nullptr;
    }
    auto data = cg::DataProvider::createWithData(
        nullptr, memory, height * rowBytes, aspectImageFreeMemory);
    if (!data) {
        std::free(memory);
        return nullptr;
    }
    return cg::Image::create(width, height, 8, 32, rowBytes, space, 2, data, nullptr, false,
        cg::kCGRenderingIntentRelativeColorimetric);
}
