// The image-backed page: a page holding an engine image in place of pixels.

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"

// Keeps a reference to an image object where other pages keep pixels, with a nominal backing of 4
// bytes. The image is read and swapped under one mutex, and both ways of copying a page share the
// image rather than duplicate it.
FND_DEFINE_CLASS(DGImageBackedCachePage)

fnd::Ref<DGImageBackedCachePage> DGImageBackedCachePage::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto page = fnd::Ref<DGImageBackedCachePage>::adopt(new DGImageBackedCachePage());
    return page->initWithKey(key, 4) ? page : nullptr;
}

fnd::Ref<fnd::Object> DGImageBackedCachePage::image() const
{
    // The reference is taken under the lock, so a concurrent setImage cannot drop the last one in
    // between.
    std::lock_guard guard(imageLock_);
    return image_;
}

void DGImageBackedCachePage::setImage(const fnd::Ref<fnd::Object>& image)
{
    fnd::Ref<fnd::Object> old; // released after the guard
    std::lock_guard guard(imageLock_);
    old = std::exchange(image_, image);
}

fnd::Ref<XTCachePageRef> DGImageBackedCachePage::newCachePageRef()
{
    return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
}

void DGImageBackedCachePage::copyPageDataFromPage(XTCachePage& source)
{
    XTCachePage::copyPageDataFromPage(source);
    // image() has released the source's lock before setImage takes this page's, so two pages
    // copying from each other cannot deadlock.
    if (auto* other = dynamic_cast<DGImageBackedCachePage*>(&source))
        setImage(other->image());
}

fnd::Ref<XTCachePage> DGImageBackedCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGImageBackedCachePage>::adopt(new DGImageBackedCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    copy->setImage(image());
    return copy;
}
