/*
 * Allocates a block of pixel memory and draws Core Image images straight into it. Creation fixes
 * the format, the row stride and the size, and the drawing code derives its addresses from those
 * three values. A draw cuts the target rectangle to the bitmap, moves the image onto the uncut
 * target, and renders from the first visible pixel. The context is built on the first draw that
 * brings none of its own, then kept.
 */
#include "ostrite/pipeline/session/DGBitmap.hpp"

#include "fnd/Dictionary.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 34;

} // namespace

fnd::Ref<DGBitmap> DGBitmap::create(int format, DGSize_st size)
{
    const uint64_t bpp = DGFormatBytesPerPixel(format);
    if (bpp == 0 || size.width == 0 || size.height == 0 || size.width > (uint64_t(1) << 24)
        || size.height > (uint64_t(1) << 24))
        return nullptr;
    // Adding the mask and clearing its bits rounds a row up to the next 64-byte step: 100 pixels
    // of 4 bytes are 400 bytes, 400 + 63 = 463, and clearing the low six bits leaves 448. Code
    // that walks rows must therefore step by bpr_, not by width times bpp_.
    const uint64_t bpr = (bpp * size.width + kDG_64BAlignment) & ~uint64_t(kDG_64BAlignment);
    if (bpr * size.height > kMaxBitmapBytes)
        return nullptr;
    auto bitmap = fnd::Ref<DGBitmap>::adopt(new DGBitmap());
    bitmap->format_ = format;
    bitmap->bpp_ = size_t(bpp);
    bitmap->bpr_ = size_t(bpr);
    bitmap->size_ = size;
    bitmap->backing_ = fnd::Data::dataWithLength(size_t(bpr * size.height));
    std::memset(bitmap->backing_->mutableBytes(), 0xFF, bitmap->backing_->length());
    return bitmap;
}

DGBitmap::~DGBitmap() = default;

ci::Context* DGBitmap::CIContext()
{
    if (context_)
        return context_.get();
    auto working = DGColorSpace::newWorkingColorSpace();
    auto output = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto options = fnd::Dictionary::createMutable(4);
    if (working && working->CGColorSpaceRef())
        options->setObject(fnd::Value(fnd::Ref<cg::ColorSpace>::retain(working->CGColorSpaceRef())),
            fnd::Value(ci::kCIContextWorkingColorSpace));
    if (output && output->CGColorSpaceRef())
        options->setObject(fnd::Value(fnd::Ref<cg::ColorSpace>::retain(output->CGColorSpaceRef())),
            fnd::Value(ci::kCIContextOutputColorSpace));
    if (DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing())
        options->setObject(fnd::Value(true), fnd::Value(ci::kCIContextUseSoftwareRenderer));
    const Ostrite* facade = Ostrite::sharedInstance();
    options->setObject(fnd::Value(facade && facade->useOpenCL()), fnd::Value(ci::kCIContextUseCLContext));
    context_ = ci::Context::create(fnd::Value(options));
    return context_.get();
}

bool DGBitmap::drawImage(const ci::Image& image, const cg::Rect& inRect, const cg::Rect& fromRect,
    ci::Context* context, const cg::ColorSpace* outputSpace)
{
    if (!dgsession::usableRect(inRect) || !dgsession::usableRect(fromRect))
        return false;
    // The bitmap's own edges are whole numbers, so rounding the intersection outwards to whole
    // pixels cannot push it past them. The pointer arithmetic below relies on that.
    const cg::Rect bounds = cg::rectIntegral(cg::rectIntersection(inRect,
        fnd::makeRect(0, 0, double(size_.width), double(size_.height))));
    if (cg::rectIsNull(bounds) || cg::rectIsEmpty(bounds))
        return false;
    if (!context)
        context = CIContext();
    if (!context)
        return false;
    // The transform uses the full inRect rather than the cut bounds, so cutting changes which
    // pixels are written but not the scale.
    fnd::Ref<ci::Image> placed
        = image.imageByApplyingTransform(dgsession::transformFromRectToRect(fromRect, inRect));
    if (!placed)
        return false;
    // Memory row 0 is the bitmap's top row: the row of the largest y.
    const size_t topRow = size_t(double(size_.height) - (bounds.origin.y + bounds.size.height));
    // With a height of 100 and bounds at y 10, 20 high, the top row is 100 - 30 = 70; an x of 8 at
    // 4 bytes per pixel then adds 32 bytes.
    uint8_t* start = backing_->mutableBytes() + topRow * bpr_ + size_t(bounds.origin.x) * bpp_;
    return context->render(*placed, start, bpr_, bounds, ci::Format(DGFormatsPtr[format_]), outputSpace);
}
