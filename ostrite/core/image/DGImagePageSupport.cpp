// Installs what cache pages need of the image classes when the library loads.

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGImageCachePageProvider.hpp"

namespace {

fnd::Ref<fnd::Object> pageSupportImageWithCIImage(
    const fnd::Ref<ci::Image>& image, int format, DGColorSpace* colorSpace, int64_t rotation)
{
    return DGImage::imageWithCIImage(image, format, colorSpace, rotation);
}

fnd::Ref<fnd::Object> pageSupportImageWithPageRef(const fnd::Ref<XTCachePageRef>& pageRef)
{
    return DGImage::createWithImageProvider(DGImageCachePageProvider::createWithPageRef(pageRef));
}

// Only the members this library provides are set; the others are kept as installed.
const bool gImagePageSupportInstalled = [] {
    DGImageCachePageImageSupport support = DGImageCachePage::imageSupport();
    support.imageWithCIImage = pageSupportImageWithCIImage;
    support.imageWithPageRef = pageSupportImageWithPageRef;
    DGImageCachePage::setImageSupport(support);
    return true;
}();

} // namespace
