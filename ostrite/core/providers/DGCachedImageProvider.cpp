// The whole-image cached provider: lookups, the key-change check, pinning,
// the whole-page read and the page processors.

#include "ostrite/core/providers/DGCachedImageProvider.hpp"

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGMutableCachedImageProvider.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <utility>

// Answers questions about one image by turning each into a property of the request, a cache lookup
// that does not ask for pixels, or a cache fetch. Pixel readers share one path: fetch the page
// synchronously, check that the cache gave an image page, then let that page do the copying or
// processing. Two pieces of state outlast a call: the pinned page reference, changed only under
// its mutex, and an atomic mark saying that a lookup changed the request's key. A successful init
// must come before anything else, since the methods use the request and cache unchecked.
FND_DEFINE_CLASS(DGCachedImageProvider)

fnd::Ref<DGCachedImageProvider> DGCachedImageProvider::createWithRequest(
    const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache)
{
    auto provider = fnd::Ref<DGCachedImageProvider>::adopt(new DGCachedImageProvider());
    return provider->initWithRequest(request, cache) ? provider : nullptr;
}

// Both arguments are checked before either is stored, so a refused provider holds neither.
bool DGCachedImageProvider::initWithRequest(const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache)
{
    if (!request || !cache)
        return false;
    request_ = request;
    cache_ = cache;
    return true;
}

// A virtual call made in a destructor runs this class's own unpinImage, not a subclass override.
DGCachedImageProvider::~DGCachedImageProvider() { unpinImage(); }

DGRect_st DGCachedImageProvider::extent() const { return request_->roi(); }
int DGCachedImageProvider::format() const { return request_->format(); }
int64_t DGCachedImageProvider::rotation() const { return request_->rotation(); }
fnd::Ref<DGColorSpace> DGCachedImageProvider::colorSpace() const { return request_->colorSpace(); }
fnd::Ref<DGImageKey> DGCachedImageProvider::imageKey() const { return request_->imageKey(); }
bool DGCachedImageProvider::isAborted() const { return request_->isAborted(); }

void DGCachedImageProvider::abort()
{
    request_->abort();
    unpinImage();
}

fnd::Ref<XTCachePageRef> DGCachedImageProvider::newPageRef() { return cache_->newObjectForRequest(request_.get()); }

fnd::Ref<XTCachePageRef> DGCachedImageProvider::fetchSynchronously(XTCacheRequest& request) const
{
    // This guard lives until the function returns, so the request is still synchronous while the
    // cache call in the return statement runs.
    dgcached::SynchronousUse synchronous(synchronousUses_, request);
    return cache_->newObjectForRequest(&request);
}

fnd::Ref<XTCachePageRef> DGCachedImageProvider::lookUpNotingKeyChange()
{
    // Holding a reference keeps the old key alive if the lookup replaces it, so the comparison
    // below never touches a freed object.
    const fnd::Ref<XTCacheKey> kept = request_->key();
    fnd::Ref<XTCachePageRef> ref = cache_->newObjectLookupForRequest(request_.get());
    const fnd::Ref<XTCacheKey> now = request_->key();
    // The same object, or null both times, counts as unchanged; a key gained or lost counts as
    // changed. Two distinct keys are compared by value, so a new but equal key object does not set
    // the mark.
    if (kept.get() != now.get() && (!kept || !now || !kept->isEqualToKey(*now)))
        shouldInvalidate_.store(true);
    return ref;
}

bool DGCachedImageProvider::isReady()
{
    if (isAborted())
        return false;
    fnd::Ref<XTCachePageRef> ref = lookUpNotingKeyChange();
    return ref && ref->isReady();
}

bool DGCachedImageProvider::isReadyForRect(DGRect_st)
{
    fnd::Ref<XTCachePageRef> ref = cache_->newObjectLookupForRequest(request_.get());
    return ref && ref->isReady();
}

bool DGCachedImageProvider::shouldUncacheCIImage()
{
    // Images ask this only of the whole-image provider itself: its
    // subclasses keep their Core Image forms.
    if (&objectClass() != &staticClass())
        return false;
    // The exchange reads and clears the mark in one step, so of several threads asking at once
    // only one gets true for a given change. A mark left by an earlier isReady is used up here
    // without another lookup.
    if (shouldInvalidate_.exchange(false))
        return true;
    // The page reference is dropped at once; the lookup is made only for the mark it may set.
    lookUpNotingKeyChange();
    return shouldInvalidate_.exchange(false);
}

fnd::Ref<XTCachePageRef> DGCachedImageProvider::pinImage()
{
    {
        std::lock_guard held(pinLock_);
        if (pinnedImage_)
            return pinnedImage_;
    }
    // Fetched without the lock, because the cache call may take long. Two threads can both get
    // here; the first to store its reference wins and both return that one. A null result is not
    // remembered, so the next call tries again.
    fnd::Ref<XTCachePageRef> ref = cache_->newObjectForRequest(request_.get());
    std::lock_guard held(pinLock_);
    if (!pinnedImage_)
        pinnedImage_ = ref;
    return pinnedImage_;
}

void DGCachedImageProvider::unpinImage()
{
    fnd::Ref<XTCachePageRef> old;
    {
        std::lock_guard held(pinLock_);
        old = std::move(pinnedImage_);
    }
    // The reference is dropped outside the lock: its end unpins the page.
}

bool DGCachedImageProvider::prefetchData()
{
    {
        std::lock_guard held(pinLock_);
        if (pinnedImage_)
            return true;
    }
    request_->reset();
    fnd::Ref<XTCachePageRef> ref = cache_->newObjectForRequest(request_.get());
    // Read before the reference is moved into the pin below, which would leave it null.
    const bool ready = ref && ref->isReady();
    std::lock_guard held(pinLock_);
    if (!pinnedImage_)
        pinnedImage_ = std::move(ref);
    return ready;
}

bool DGCachedImageProvider::prefetchDataInRect(DGRect_st) { return prefetchData(); }

void DGCachedImageProvider::setImageReadyHandler(DGImageReady* handler) { request_->setReadyHandler(handler); }

bool DGCachedImageProvider::rotateImage(int64_t degrees)
{
    fnd::Ref<XTCachePageRef> ref = newPageRef();
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    if (!page)
        return false;
    // Held across both the rotation and the reading of the key, so the request receives the key
    // that belongs to this rotation.
    XTCachePageGuard held(*page);
    const bool rotated = page->rotateImage(degrees);
    if (rotated)
        request_->setKey(page->key());
    return rotated;
}

bool DGCachedImageProvider::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    // A null rectangle becomes the zero rectangle, which is empty and so answers false; it does
    // not mean the whole image.
    const DGRect_st r = rect ? *rect : DGZeroRect;
    if (!destination || DGRectIsEmpty(r) || isAborted() || DGEngineIsShuttingDown())
        return false;
    fnd::Ref<XTCachePageRef> ref = fetchSynchronously(*request_);
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    if (!page || !page->isReady() || page->format() != format())
        return false;
    // The part inside the page, written at its place relative to the
    // rectangle; the page reads its own grid, whose origin is the roi's.
    const DGRect_st roi = page->roi();
    const DGRect_st inside = DGIntersectionRect(r, roi);
    // Nothing to copy is a success: the destination stays as it was.
    if (DGRectIsEmpty(inside))
        return true;
    const uint64_t p = dgcached::pixelBytes(page->format());
    uint64_t span = 0;
    // Dividing avoids overflow in width times pixel size, and the zero test comes first to protect
    // the division. The span itself is not used; computing it proves that the row offset below
    // cannot overflow.
    if (p == 0 || r.size.width > bytesPerRow / p || __builtin_mul_overflow(r.size.height, bytesPerRow, &span))
        return false;
    // With r at (10, 20) sized 100 x 50, a roi at (40, 30) sized 200 x 200, 4 bytes per pixel and
    // 400 bytes per row, inside is (40, 30) sized 70 x 40. Writing starts at 10 * 400 + 30 * 4 =
    // 4120 bytes, and pageRect begins at (0, 0).
    auto* to = static_cast<uint8_t*>(destination) + uint64_t(inside.origin.y - r.origin.y) * bytesPerRow
        + uint64_t(inside.origin.x - r.origin.x) * p;
    const DGRect_st pageRect = DGOffsetRect(inside, -roi.origin.x, -roi.origin.y);
    return page->provideImageData(to, bytesPerRow, &pageRect);
}

void DGCachedImageProvider::processPageInArea(DGRect_st area, DGImageProcessor* processor, bool forUpdate)
{
    if (!processor)
        return;
    if (forUpdate) {
        fnd::Ref<XTCachePageRef> ref = cache_->newCachePageRefForUpdate(request_.get());
        DGImageCachePage* page = dgcached::imagePage(ref.get());
        if (!page)
            return;
        page->processPixelsInArea(area, processor);
        // Marked only after the processor has run, so the ready flag set here never precedes the
        // new pixels.
        page->setIsModified(true);
        page->setIsReady(true);
        return;
    }
    // Writes into the cached page: it is filled first, so that the processor
    // never sees pixels that were not made.
    fnd::Ref<XTCachePageRef> ref = fetchSynchronously(*request_);
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    if (page && page->isReady())
        page->processPixelsInArea(area, processor);
}

void DGCachedImageProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    if (!processor)
        return;
    fnd::Ref<XTCachePageRef> ref = fetchSynchronously(*request_);
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    if (page && page->isReady())
        page->processConstPixelsInArea(area, processor);
}

void DGCachedImageProvider::replacePixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    processPageInArea(area, processor, true);
}

fnd::Ref<DGImageDataInputStreamer> DGCachedImageProvider::newImageDataInputStreamerForImageData(
    const DGImageData* imageData)
{
    fnd::Ref<XTCachePageRef> ref = fetchSynchronously(*request_);
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    return page ? page->newImageDataInputStreamerForImageData(imageData) : nullptr;
}

std::optional<fnd::Ref<cg::Image>> DGCachedImageProvider::newCGImageFromCachedPage()
{
    // An empty optional says this route does not apply, while a null image inside the optional
    // says it was tried and no page came back.
    if (&objectClass() != &staticClass())
        return std::nullopt; // the subclasses' images stream their pixels
    fnd::Ref<XTCachePageRef> ref = fetchSynchronously(*request_);
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    return page ? page->cgImageFromBytes() : nullptr;
}

namespace {

fnd::Ref<DGImageProvider> makeMutableCachedImageProvider(DGImageProvider& source)
{
    return DGMutableCachedImageProvider::createWithImageProvider(fnd::Ref<DGImageProvider>::retain(&source));
}

} // namespace

DGMutableProviderMaker DGCachedImageProvider::mutableClass() const { return &makeMutableCachedImageProvider; }

fnd::String DGCachedImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    // One more tab than the caller's prefix, so the request's and base class's descriptions sit
    // one level deeper.
    const fnd::String inner = fnd::format("%@\t", prefix);
    return fnd::format("%@<DGCachedImageProvider:%p cache: %@\n%@\n%@>", prefix, static_cast<const void*>(this),
        cache_->description(), request_->descriptionWithPrefix(inner), DGImageProvider::descriptionWithPrefix(inner));
}
