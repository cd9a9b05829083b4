/*
 * Wraps a bitmap's memory in an image that later pipeline steps can read in place of a recomputed
 * one. The output image is made at creation, before anything is drawn, and shows what is rendered
 * into the bitmap afterwards.
 */
#include "ostrite/pipeline/session/DGDough.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <cmath>

fnd::Ref<DGDough> DGDough::create(fnd::Ref<DGBitmap> bitmap, const cg::Rect& fromRect,
    fnd::Ref<DGColorSpace> workingColorSpace, fnd::Ref<DGColorSpace> outputColorSpace)
{
    // Writing the size tests as !(x >= 1) also rejects NaN, for which every comparison is false.
    if (!bitmap || !std::isfinite(fromRect.origin.x) || !std::isfinite(fromRect.origin.y)
        || !(fromRect.size.width >= 1) || !(fromRect.size.height >= 1)
        || !std::isfinite(fromRect.size.width) || !std::isfinite(fromRect.size.height))
        return nullptr;
    auto dough = fnd::Ref<DGDough>::adopt(new DGDough());
    dough->fromRect_ = fromRect;
    dough->working_ = std::move(workingColorSpace);
    dough->output_ = std::move(outputColorSpace);
    fnd::Ref<cg::ColorSpace> space
        = dough->output_ ? fnd::Ref<cg::ColorSpace>::retain(dough->output_->CGColorSpaceRef()) : nullptr;
    // A fractional size is floored, so 10.7 by 8.2 describes 10 by 8 pixels. The bitmap is read
    // here and moved into the dough only afterwards.
    fnd::Ref<ci::Image> over = ci::Image::imageWithBitmapData(bitmap->backingData(), bitmap->bpr(),
        cg::Size { std::floor(fromRect.size.width), std::floor(fromRect.size.height) },
        ci::Format(DGFormatsPtr[bitmap->format()]), space);
    if (over)
        dough->outputImage_ = over->imageByApplyingTransform(
            cg::AffineTransform { 1, 0, 0, 1, fromRect.origin.x, fromRect.origin.y });
    dough->bitmap_ = std::move(bitmap);
    return dough;
}

DGDough::~DGDough() = default;

fnd::Ref<ci::Image> DGDough::inputImage() const
{
    std::lock_guard held(inputLock_);
    return inputImage_;
}

void DGDough::setInputImage(fnd::Ref<ci::Image> image)
{
    std::lock_guard held(inputLock_);
    inputImage_ = std::move(image);
}
