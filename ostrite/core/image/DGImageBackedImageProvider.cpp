/*
 * Lets a cached page stand in for an image. Extent and format are read from the request's key and
 * cost no cache access, while pixel work passes through backingEngineImage, which asks the cache
 * for the page, unwraps its image and forwards the call. Readiness is answered by a plain lookup,
 * and prefetchData runs the request through the cache beforehand. The request is the shared state:
 * its flags steer each cache call, and its abort mark and ready handler serve as the provider's
 * own.
 */
#include "ostrite/core/image/DGImageBackedImageProvider.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"

#include "ci/Types.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGImageBackedImageProvider)

namespace {

// Sets a request's synchronous and user-interaction flags for a scope and puts them back.
class BackedLookupFlags {
public:
    // Both old values are saved in the initialisers, before the body overwrites them; the
    // destructor depends on that order.
    explicit BackedLookupFlags(XTCacheRequest& request)
        : request_(request)
        , synchronous_(request.isSynchronous())
        , userInteraction_(request.isUserInteractionTask())
    {
        request_.setIsSynchronous(true);
        request_.setIsUserInteractionTask(true);
    }
    // Runs on every way out of the scope, so no return path needs its own restore.
    ~BackedLookupFlags()
    {
        request_.setIsSynchronous(synchronous_);
        request_.setIsUserInteractionTask(userInteraction_);
    }
    BackedLookupFlags(const BackedLookupFlags&) = delete;
    BackedLookupFlags& operator=(const BackedLookupFlags&) = delete;

private:
    // A plain reference that keeps nothing alive: the request must outlive the scope.
    XTCacheRequest& request_;
    bool synchronous_;
    bool userInteraction_;
};

} // namespace

fnd::Ref<DGImageBackedImageProvider> DGImageBackedImageProvider::createWithRequest(
    fnd::Ref<DGImageRequest> request, fnd::Ref<XTCache> cache, const DGColorSpace* colorSpace)
{
    // The other methods use request_ and cache_ without a null test, so this check is what makes
    // that valid. The private constructor leaves this function as the way in.
    if (!request || !cache)
        return nullptr;
    auto provider = fnd::Ref<DGImageBackedImageProvider>::adopt(new DGImageBackedImageProvider());
    provider->request_ = std::move(request);
    provider->cache_ = std::move(cache);
    provider->colorSpace_ = fnd::Ref<DGColorSpace>::retain(const_cast<DGColorSpace*>(colorSpace));
    return provider;
}

DGRect_st DGImageBackedImageProvider::extent() const
{
    // A request may have no key; the answer is then the zero rectangle, and format() likewise
    // answers the nil format.
    auto key = request_->imageKey();
    return key ? key->extent() : DGZeroRect;
}

int DGImageBackedImageProvider::format() const
{
    auto key = request_->imageKey();
    return key ? key->format() : kDGFormatNil;
}

bool DGImageBackedImageProvider::isReady()
{
    // Tested first, so an aborted request costs no cache lookup.
    if (isAborted())
        return false;
    auto ref = cache_->newObjectLookupForRequest(request_.get());
    return ref && ref->isReady();
}

fnd::Ref<fnd::Object> DGImageBackedImageProvider::backingImage() { return backingEngineImage(); }

fnd::Ref<DGImage> DGImageBackedImageProvider::backingEngineImage()
{
    fnd::Ref<XTCachePageRef> ref;
    {
        // The inner scope ends right after the cache call, so the flags are back before the page
        // is examined. The page reference is declared outside it because it is still needed then.
        BackedLookupFlags flags(*request_);
        ref = cache_->newObjectForRequest(request_.get());
    }
    if (!ref || !ref->isReady())
        return nullptr;
    auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
    return page ? fnd::dynamicRefCast<DGImage>(page->image()) : nullptr;
}

fnd::Ref<ci::Image> DGImageBackedImageProvider::CIImage()
{
    // Without this test, backingEngineImage would make the cache produce the page synchronously.
    // The page can go between the two calls, so the second result is tested as well.
    if (!isReady())
        return nullptr;
    auto image = backingEngineImage();
    return image ? image->CIImage() : nullptr;
}

fnd::Value DGImageBackedImageProvider::CIImageProviderOptions() const
{
    // A tile size of 0 means no option at all: the answer is an empty value, not a dictionary
    // holding 0.
    const uint64_t tileSize = DGEngineCITileSize();
    if (tileSize == 0)
        return fnd::Value();
    return fnd::Value(
        fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(tileSize) } }));
}

bool DGImageBackedImageProvider::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    auto image = backingEngineImage();
    return image && image->provideImageData(destination, bytesPerRow, rect);
}

void DGImageBackedImageProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    if (auto image = backingEngineImage())
        image->processConstPixelsInArea(area, processor);
}

fnd::Ref<DGImageDataInputStreamer> DGImageBackedImageProvider::newImageDataInputStreamerForImageData(
    const DGImageData* imageData)
{
    auto image = backingEngineImage();
    return image ? image->newImageDataInputStreamerForImageData(imageData) : nullptr;
}

bool DGImageBackedImageProvider::prefetchData()
{
    // Read before reset(), so the value put back at the end is the one the caller had set,
    // whatever the reset does to it.
    const bool background = request_->isBackgroundTask();
    request_->reset();
    request_->setIsBackgroundTask(true);
    auto ref = cache_->newObjectForRequest(request_.get());
    const bool ready = ref && ref->isReady();
    // Only the answer leaves this method; the page reference is dropped here, and keeping the page
    // is left to the cache.
    ref = nullptr;
    request_->setIsBackgroundTask(background);
    return ready;
}

bool DGImageBackedImageProvider::isAborted() const { return request_->isAborted(); }
// The mark is kept on the request, so other holders of the same request see it too.
void DGImageBackedImageProvider::abort() { request_->setIsAborted(true); }
void DGImageBackedImageProvider::setImageReadyHandler(DGImageReady* handler) { request_->setReadyHandler(handler); }

fnd::String DGImageBackedImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    // One more tab for the nested descriptions, so each level is indented below its owner.
    const fnd::String inner = fnd::format("%@\t", prefix);
    return fnd::format("%@<DGImageBackedImageProvider:%p cache: %@\n%@\n%@>", prefix, static_cast<const void*>(this),
        cache_->description(), request_->descriptionWithPrefix(inner), DGImageProvider::descriptionWithPrefix(inner));
}
