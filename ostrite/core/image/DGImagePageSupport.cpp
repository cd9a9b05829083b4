// Installs what cache pages need of the image classes when the library loads.

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"

namespace {

fnd::Ref<fnd::Object> pageSupportImageWithCIImage(
    const fnd::Ref<ci::Image>& image, int format, DGColorSpace* colorSpace, int64_t rotation)
{
    return DGImage::imageWithCIImage(image, format, colorSpace, rotation);
}

// Only the members this library provides are set; the others are kept as installed.
const bool gImagePageSupportInstalled = [] {
    DGImageCachePageImageSupport support = DGImageCachePage::imageSupport();
    support.imageWithCIImage = pageSupportImageWithCIImage;
    DGImageCachePage::setImageSupport(support);
    return true;
}();

} // namespace
