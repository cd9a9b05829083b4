// The facade's images of files: decoded once through the image library and
// held by a Core Graphics provider, outside the caches.

#include "ostrite/core/facade/Ostrite.hpp"

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"

#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

// A zero size asks for the image as stored, since the sized form scales only when a side is
// non-zero.
fnd::Ref<DGImage> Ostrite::imageForFile(const XTFile* file) { return imageForFile(file, DGZeroSize); }

fnd::Ref<DGImage> Ostrite::imageForFile(const XTFile* file, DGSize_st size)
{
    if (!file)
        return nullptr;
    fnd::Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(file->url().utf8());
    if (!source)
        return nullptr;
    // The source is told not to cache, because the returned image itself holds the picture.
    fnd::Ref<fnd::Dictionary> options
        = fnd::Dictionary::create({ { fnd::Value(fnd::String(iio::kCGImageSourceShouldCache)), fnd::Value(false) } });
    // Just the first image of a file with several is used.
    fnd::Ref<cg::Image> image = source->createImageAtIndex(0, fnd::Value(options));
    if (!image)
        return nullptr;
    // One non-zero side is enough to ask for scaling. If scaling fails, the unscaled image is
    // returned instead of null.
    if (size.width != 0 || size.height != 0) {
        if (fnd::Ref<cg::Image> scaled = DGCGImageScale(image.get(), size.width, size.height))
            image = scaled;
    }
    return DGImage::imageWithCGImage(image, 0);
}
