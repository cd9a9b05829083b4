// The facade's request road: the cache and provider chosen for a request,
// the master and similar images, and the whole-image render on the host's
// async render thread.

#include "ostrite/core/facade/Ostrite.hpp"

#include "ostrite/core/facade/DGHostImageRequest.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"

#include <limits>

namespace {

/// Requests with a side above this many pixels get no image.
constexpr uint64_t kOstriteMaxRequestSide = 100000;

// Names renderImageReplyHandler as the receiver of the reply to an async render; the two spellings
// must stay in step.
const fnd::Selector kOstriteRenderReplySelector("renderImageReplyHandler:");

/// The proxy request class is the proxy images' own; it is looked up by name
/// so that the road routes proxies as soon as that class is loaded.
bool ostriteIsProxyRequest(const DGImageRequest& request)
{
    // Looked up on each call, so a class loaded later is noticed. Until then the answer is false
    // and the request goes on to the later tests.
    const fnd::ClassInfo* proxyClass = fnd::ClassRegistry::shared().classNamed("DGProxyRequest");
    return proxyClass && request.isKindOfClass(*proxyClass);
}

} // namespace

// Ties a request to a cache through a tiled or whole-image provider. Null for either argument
// gives null, so callers can pass masterCache() or renderCache() straight in, even before the
// caches are built.
fnd::Ref<DGImage> Ostrite::cachedImage(const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache, bool tiled)
{
    if (!request || !cache)
        return nullptr;
    fnd::Ref<DGImageProvider> provider;
    if (tiled)
        provider = DGCachedTileImageProvider::createWithRequest(request, cache);
    else
        provider = DGCachedImageProvider::createWithRequest(request, cache);
    return provider ? DGImage::createWithImageProvider(std::move(provider)) : nullptr;
}

// Picks a cache by the first test that matches, then builds the image through the host's own
// provider or the standard one.
fnd::Ref<DGImage> Ostrite::imageForRequest(const fnd::Ref<DGImageRequest>& request)
{
    if (!request)
        return nullptr;
    // The limit itself is allowed: 100000 by 100000 passes, while 100001 by 1 gets no image.
    const DGSize_st size = request->size();
    if (size.width > kOstriteMaxRequestSide || size.height > kOstriteMaxRequestSide)
        return nullptr;

    auto* host = dynamic_cast<DGHostImageRequest*>(request.get());
    fnd::Ref<XTCache> cache;
    // The class tests come before the tier-3 flag, so an image I/O request goes to the master
    // cache even if it also calls itself a tier-3 request.
    if (request->isKindOfClass(DGImageIORequest::staticClass()))
        cache = masterCache();
    else if (ostriteIsProxyRequest(*request))
        cache = proxyCache();
    else if (request->isKindOfClass(DGImageRenderRequest::staticClass()))
        cache = renderCache();
    else if (request->isTier3Request())
        cache = tier3Cache();
    else {
        // A host's own cache is considered only once no other route has matched, and tier 1 steps
        // in when the host names none.
        if (host)
            cache = host->cache(); // a host request's own cache
        if (!cache)
            cache = tier1Cache();
    }
    if (!cache)
        return nullptr;

    // On whichever route the cache was chosen, a host request may supply its own provider for it.
    // If it supplies none, the standard provider is used.
    if (host) {
        if (fnd::Ref<DGImageProvider> own = host->createProviderForCache(cache.get()))
            return DGImage::createWithImageProvider(std::move(own));
    }
    // Thumbnail requests go untiled even when they say they can tile.
    const bool thumbnail = request->isKindOfClass(DGImageIOThumbnailRequest::staticClass());
    return cachedImage(request, cache, request->canTile() && !thumbnail);
}

// Skips the routing and side limit of imageForRequest: whatever the request's class, the image
// comes tiled from the master cache.
fnd::Ref<DGImage> Ostrite::masterForRequest(const fnd::Ref<DGImageRequest>& request)
{
    if (!request)
        return nullptr;
    return cachedImage(request, masterCache(), true);
}

// Looks among tier 1's similar pages for one of the same rotation, then asks for that page's size
// through a copy of the request.
fnd::Ref<DGImage> Ostrite::similarImageForRequest(const fnd::Ref<DGImageRequest>& request)
{
    fnd::Ref<XTCache> tier1 = tier1Cache();
    if (!request || !tier1)
        return nullptr;
    const DGSize_st wanted = request->size();
    const int64_t rotation = request->rotation();
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    // Starting at the largest value on both sides lets the first usable page be accepted, whatever
    // its difference.
    DGSize_st best { kLargest, kLargest };
    fnd::Ref<DGImageKey> bestKey;
    for (const fnd::Ref<XTCachePageRef>& ref : tier1->objectsSimilarToRequest(request.get())) {
        // Entries without a page, pages that are not image pages and pages without a key all end
        // up with a null pageKey and are skipped.
        auto* page = ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
        fnd::Ref<DGImageKey> pageKey = page ? page->imageKey() : nullptr;
        if (!pageKey || pageKey->rotation() != rotation)
            continue;
        // With a best difference of 100 by 100, a later 120 by 110 is passed over, while 120 by 90
        // replaces it.
        const DGSize_st difference = DGSizeDifference(page->size(), wanted);
        // A later page with an equal or smaller difference on either side wins.
        if (difference.width > best.width && difference.height > best.height)
            continue;
        best = difference;
        bestKey = pageKey;
    }
    if (!bestKey)
        return nullptr;
    // The new key goes on a copy, so the caller's request keeps the key and size it asked for.
    auto copy = fnd::dynamicRefCast<DGImageRequest>(request->copyRequest());
    if (!copy)
        return nullptr;
    // The key carries the found page's own size and format, so the copy asks for what tier 1
    // already holds rather than for the size first wanted.
    fnd::Ref<DGImageKey> key = bestKey->newKeyWithSize(bestKey->size(), bestKey->size(), rotation, bestKey->format());
    if (!key)
        return nullptr;
    copy->setKey(key);
    return cachedImage(copy, tier1, false);
}

// Returns the image at once and, where needed, has it rendered on the async render thread. The
// caller cannot tell from the result whether a render was posted.
fnd::Ref<DGImage> Ostrite::renderEntireImageForRequest(const fnd::Ref<DGImageRequest>& request)
{
    if (!request || !request->isKindOfClass(DGImageRenderRequest::staticClass()))
        return nullptr;
    fnd::Ref<DGImage> image = cachedImage(request, renderCache(), request->canTile());
    if (!image)
        return nullptr;
    fnd::Ref<XTThread> renderThread = asyncRenderThread();
    // Without a render thread, for a synchronous request or when the image is ready, there is
    // nothing to post, and so no reply will follow.
    if (!renderThread || request->isSynchronous() || image->isReady())
        return image;

    // The request and image travel under the keys asyncRenderHandler reads. The reply handler
    // reads the image from the to-be-returned slot instead.
    auto message = XTMessage::createWithCategory(kDGCategory, kDG_AsyncRenderImageTask);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>(request)), kDG_RenderRequestKey);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>(image)), kDG_RenderImageKey);
    message->setToBeReturned(image);
    // The reply comes back to the requesting thread; a caller outside the
    // core services' threads hears it on the request's response thread.
    fnd::Ref<XTThread> sender = XTThread::currentThread();
    if (!sender)
        sender = request->responseThread();
    // Last resort when neither the current thread nor the request's response thread is available.
    if (!sender)
        sender = generalThread_;
    sender->sendLocalMessage(message, renderThread, fnd::Ref<fnd::Object>::retain(this), kOstriteRenderReplySelector);
    return image;
}

// Does the render asked for by renderEntireImageForRequest. A message lacking either object, or
// one whose image is already aborted, is dropped without a reply.
void Ostrite::asyncRenderHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message || !message->hasPayload())
        return;
    const fnd::Ref<fnd::Dictionary> payload = message->payload();
    auto request = payload->objectForKey(fnd::String(kDG_RenderRequestKey)).as<DGImageRequest>();
    auto image = payload->objectForKey(fnd::String(kDG_RenderImageKey)).as<DGImage>();
    if (!request || !image || image->isAborted())
        return;
    // The request is marked synchronous just for the prefetch. Setting it back to false restores
    // its earlier state, since renderEntireImageForRequest posts no synchronous requests. An image
    // aborted during the prefetch gets no reply, so its ready handler is not called.
    request->setIsSynchronous(true);
    image->prefetchImage();
    request->setIsSynchronous(false);
    if (!image->isAborted())
        message->reply();
}

// Recovers the request from the returned image's provider, then tells its ready handler. An image
// whose provider is not a DGCachedImageProvider, or has no request, is passed over.
void Ostrite::renderImageReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    auto image = fnd::dynamicRefCast<DGImage>(reply->toBeReturned());
    auto* provider = image ? dynamic_cast<DGCachedImageProvider*>(image->provider().get()) : nullptr;
    if (!provider || !provider->request())
        return;
    DGImageRequest* request = provider->request().get();
    DGImageReady* handler = request->readyHandler();
    // Kept for the call: the request may drop its handler meanwhile.
    const auto keep = fnd::Ref<fnd::Object>::retain(dynamic_cast<fnd::Object*>(handler));
    // A handler that is not an fnd::Object cannot be retained for the call, and is then not
    // called.
    if (handler && keep)
        handler->imageReadyForRequest(request, request->roi());
}
