// DGImage over EXIF thumbnails, and the labelled image.

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGLabeledImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "iio/ImageSource.hpp"

#include <algorithm>

FND_DEFINE_CLASS(DGLabeledImage)

namespace {

// Thumbnails with a longer side below this many pixels are widened to the original's aspect.
constexpr size_t kDGSmallThumbnailSide = 200;

bool thumbnailIsSmall(const cg::Image& thumbnail, DGSize_st originalSize)
{
    // Both sides of the original must be non-zero because the callers divide them. A 160 x 120
    // thumbnail counts as small, while 200 x 150 does not.
    return originalSize.width != 0 && originalSize.height != 0
        && std::max(thumbnail.width(), thumbnail.height()) < kDGSmallThumbnailSide;
}

// The thumbnail widened to `ratio`; the thumbnail itself when that cannot be made.
fnd::Ref<cg::Image> thumbnailOfAspect(fnd::Ref<cg::Image> thumbnail, double ratio)
{
    // The thumbnail is passed without being moved, so it is still there to return when widening
    // fails.
    auto widened = cgImageOfAspectRatioFromImage(thumbnail, ratio);
    return widened ? widened : thumbnail;
}

} // namespace

fnd::Ref<DGImage> DGImage::createWithJpegExifNSData(
    const fnd::Ref<fnd::Data>& data, DGSize_st originalSize)
{
    if (!data || data->length() == 0)
        return nullptr;
    auto bytes = cg::DataProvider::createWithData(data);
    auto thumbnail = bytes ? cg::Image::createWithJPEGDataProvider(
                         bytes, nullptr, true, cg::kCGRenderingIntentRelativeColorimetric)
                           : nullptr;
    if (!thumbnail)
        return nullptr;
    // For an original of 3000 x 2000 the ratio is 1.5, so a 160 x 120 thumbnail (about 1.33) is
    // widened. Larger thumbnails keep their own shape.
    if (thumbnailIsSmall(*thumbnail, originalSize))
        thumbnail = thumbnailOfAspect(std::move(thumbnail),
            static_cast<double>(originalSize.width) / static_cast<double>(originalSize.height));
    auto image = fnd::Ref<DGImage>::adopt(new DGImage());
    // A failed initialisation returns null, and the half-made image is released with its
    // reference.
    return image->initWithCGImageProvider(std::move(thumbnail), 0) ? image : nullptr;
}

fnd::Ref<DGImage> DGImage::createWithExifCGImageSource(
    iio::ImageSource* source, const fnd::Value& options, DGSize_st originalSize)
{
    if (!source)
        return nullptr;
    auto thumbnail = source->createThumbnailAtIndex(0, options);
    if (!thumbnail)
        return nullptr;
    // The result replaces the thumbnail, which was moved in; null therefore leaves nothing to go
    // on with.
    thumbnail = DGEnableRGB8AlphaChannel(std::move(thumbnail), source, false);
    if (!thumbnail)
        return nullptr;
    if (thumbnailIsSmall(*thumbnail, originalSize)) {
        double wanted
            = static_cast<double>(originalSize.width) / static_cast<double>(originalSize.height);
        const double own
            = static_cast<double>(thumbnail->width()) / static_cast<double>(thumbnail->height());
        // Compares on which side of 1 the two ratios lie; a square counts as not wide. An original
        // of 3000 x 2000 (1.5) with a 120 x 160 thumbnail (0.75) disagrees, so the turned 2000 x
        // 3000 gives about 0.67. Without this, an upright thumbnail would be widened to a lying
        // shape.
        if ((wanted > 1.0) != (own > 1.0)) {
            // The thumbnail lies the other way: take the original's turned aspect.
            const DGSize_st turned = DGSizeRotate(originalSize, 90);
            wanted = turned.height
                ? static_cast<double>(turned.width) / static_cast<double>(turned.height)
                : 0.0;
        }
        thumbnail = thumbnailOfAspect(std::move(thumbnail), wanted);
    }
    auto image = fnd::Ref<DGImage>::adopt(new DGImage());
    return image->initWithCGImageProvider(std::move(thumbnail), 0) ? image : nullptr;
}

fnd::Ref<DGImage> DGImage::imageWithLabel(const fnd::String& label)
{
    // May answer this same image, unlabelled, when the label cannot be added.
    return DGLabeledImage::createWithImage(*this, label);
}

fnd::Ref<DGImage> DGLabeledImage::createWithImage(DGImage& image, const fnd::String& label)
{
    // The streaming form is tried first, the fully made image only when there is none.
    auto picture = image.newStreamingCGImage();
    if (!picture)
        picture = image.newCGImage();
    if (!picture)
        return fnd::Ref<DGImage>::retain(&image);
    picture = replaceCGImageAddingMessage(std::move(picture), label, true);
    auto labelled = fnd::Ref<DGLabeledImage>::adopt(new DGLabeledImage());
    // The picture is tested before it is moved into the initialiser. The source's rotation goes
    // along, so the labelled copy is turned as the source is.
    if (!picture || !labelled->initWithCGImageProvider(std::move(picture), image.rotation()))
        return fnd::Ref<DGImage>::retain(&image);
    return labelled;
}

fnd::Ref<DGImage> DGLabeledImage::allocateImageOfSameClass() const
{
    // The new object is still without a provider; initialising it is left to the caller, as
    // createWithImage does for its own.
    return fnd::Ref<DGImage>::adopt(new DGLabeledImage());
}
