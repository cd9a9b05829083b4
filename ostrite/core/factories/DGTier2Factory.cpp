// The tier-1 cache's factory: persisted images fetched from the host's
// tier-2 caches, turned there once when their rotation differs, and copied
// into tier-1 pages.

#include "ostrite/core/factories/DGTier2Factory.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/engine/DGTier2Cache.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryThreads.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <algorithm>

// Fills tier-1 pages with images fetched from another cache. The fulfilment hook either calls
// readRequest in place or sends a message to the factory's thread, where readHandler calls the
// same readRequest. That method chooses a cache, obtains the source page, turns it if its rotation
// differs and copies its pixels across. Once a cache has been chosen, a failed step also marks the
// request aborted. The page passed in must be locked throughout readRequest, by the hook's caller
// or by readHandler.
FND_DEFINE_CLASS(DGTier2Factory)

namespace {

constexpr const char* kPersistedImageThreadName = "Persisted Image Thread";

uint32_t tier2Category()
{
    // Initialisation comes before the read of the id, so callers need not have set up the messages
    // themselves.
    DGInitializeMessages();
    return kDGCategory;
}

uint32_t tier2FulfillmentTask()
{
    DGInitializeMessages();
    return kDG_Tier2CacheFulfillment;
}

// Holds a JPEG page's rotate lock for a scope (nothing for a raw page); it
// is taken before the page lock.
class Tier2RotateLock {
public:
    explicit Tier2RotateLock(DGImageCachePage& page)
        : page_(dynamic_cast<DGImageJPEGCachePage*>(&page))
    {
        if (page_)
            page_->lockForRotate();
    }
    ~Tier2RotateLock()
    {
        if (page_)
            page_->unlockForRotate();
    }
    // A copied guard would release the same rotate lock twice.
    Tier2RotateLock(const Tier2RotateLock&) = delete;
    Tier2RotateLock& operator=(const Tier2RotateLock&) = delete;

private:
    DGImageJPEGCachePage* page_;
};

int64_t tier2PageRotation(const DGImageCachePage& page)
{
    // A page without a key counts as rotation 0, so it is turned only when the request wants
    // something else.
    fnd::Ref<DGImageKey> key = page.imageKey();
    return key ? key->rotation() : 0;
}

} // namespace

fnd::Ref<DGTier2Factory> DGTier2Factory::create(DGEngineServices* services)
{
    auto factory = fnd::Ref<DGTier2Factory>::adopt(new DGTier2Factory(services));
    // If the thread cannot be started the factory is still returned; with no fulfilment thread to
    // send to, the hook reads on the calling thread.
    if (auto thread = dgfactories::startFactoryThread(kPersistedImageThreadName, 4))
        factory->setFulfillmentThread(thread);
    return factory;
}

void DGTier2Factory::shutdown() { dgfactories::shutdownFactoryAndItsThreads(*this); }

void DGTier2Factory::shutdown(XTCache*) { shutdown(); }

void DGTier2Factory::onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    // Removal and addition use the same subscriber, category and task, so what was added to one
    // thread can be found again when it is replaced. With no new thread, as at shutdown, only the
    // removal happens.
    const uint32_t category = tier2Category();
    const uint32_t task = tier2FulfillmentTask();
    if (oldThread)
        oldThread->removeSubscriber(self, category, task);
    if (thread) {
        thread->addSubscriber(self, fnd::Selector("readHandler:"), XTHandlerFor(&DGTier2Factory::readHandler), category,
            task, false);
    }
}

fnd::String DGTier2Factory::descriptionWithPrefix(const fnd::String& prefix) const
{
    // The thread's description lists its subscriptions, which describe this
    // factory again: inside its own description the factory answers the short form.
    static thread_local bool tDescribing = false;
    if (tDescribing)
        return fnd::format("%@%@", prefix, fnd::Object::description());
    // The flag is per thread, so descriptions made at the same time elsewhere keep their long
    // form. Done clears it on every way out of the function, exceptions included.
    tDescribing = true;
    struct Done {
        ~Done() { tDescribing = false; }
    } done;
    const fnd::String inner = fnd::format("%@\t", prefix);
    fnd::Ref<XTThread> thread = fulfillmentThread();
    const fnd::String threadText = thread ? thread->descriptionWithPrefix(inner) : fnd::format("%@(null)", inner);
    return fnd::format("%@<DGTier2Factory:%p thread:\n%@\n%@>", prefix, this, threadText,
        XTCacheFactory::descriptionWithPrefix(inner));
}

bool DGTier2Factory::canHandleRequest(XTCacheRequest* request) { return dynamic_cast<DGImageRequest*>(request); }

fnd::Ref<XTCachePage> DGTier2Factory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    if (!imageRequest)
        return nullptr;
    const DGSize_st size = imageRequest->size();
    // The limit is inclusive and looks at the longer side alone: 4096 x 3000 gets a raw page, 4097
    // x 10 a JPEG page.
    if (std::max(size.width, size.height) <= kDGTier2LargestRawPageSide)
        return DGImageCachePage::createWithRequest(*imageRequest);
    return DGImageJPEGCachePage::createWithRequest(*imageRequest);
}

bool DGTier2Factory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    if (!imageRequest || !intoPageRef)
        return false;
    XTCachePage* page = intoPageRef->page();
    if (page->shouldAbortForRequest(request))
        return false;

    fnd::Ref<XTThread> current = XTThread::currentThread();
    fnd::Ref<XTThread> target = fulfillmentThread();
    // The read moves only from one XTThread to a different, running one. On the factory's own
    // thread a synchronous send would wait for itself, and a stopped thread could not answer, so
    // those cases read in place.
    if (current && target && current != target && target->isRunning()) {
        uint32_t priority = kXTDefaultMessagePriority;
        // User interaction is tested first and wins if a request reports both kinds; one that
        // reports neither keeps the default priority.
        if (request->isUserInteractionTask())
            priority = kXTCacheUserInteractionPriority;
        else if (request->isBackgroundTask())
            priority = kXTCacheBackgroundPriority;
        auto message = XTMessage::createWithCategory(tier2Category(), tier2FulfillmentTask(), priority);
        return dgfactories::sendReadToThread(std::move(message), *current, target, request, intoPageRef);
    }
    // Reading in place only returns the result. readHandler sets the ready flag itself, because
    // the sender's answer is taken from the page's readiness.
    return readRequest(imageRequest, intoPageRef);
}

void DGTier2Factory::readHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    fnd::Ref<XTCacheRequest> request;
    fnd::Ref<XTCachePageRef> pageRef;
    auto* imageRequest = dgfactories::readMessagePayload(*message, &request, &pageRef)
        ? dynamic_cast<DGImageRequest*>(request.get())
        : nullptr;
    if (imageRequest) {
        XTCachePage* page = pageRef->page();
        // The page may have been filled or given up while the message waited in the queue, in
        // which case only the reply is left to do.
        if (!page->isReady() && !page->shouldAbortForRequest(imageRequest)) {
            // The sender let go of the page lock before waiting, so it can be taken here. The
            // ready flag is set while it is still held, together with the new pixels.
            XTCachePageGuard held(*page);
            page->setIsReady(readRequest(imageRequest, pageRef.get()));
        }
    }
    // The reply goes out even when the payload is incomplete or the read failed, since the sender
    // is blocked until it comes. The page guard has ended by now, so the sender can lock the page
    // again.
    if (fnd::Ref<XTMessage> reply = message->newReply())
        reply->sendReply();
}

bool DGTier2Factory::readRequest(DGImageRequest* request, XTCachePageRef* intoPageRef)
{
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    if (!request || !page || !services_)
        return false;

    // The cache may re-key the request to the size a tier-2 cache offers.
    fnd::Ref<XTCache> cache = services_->tier2CacheForRequest(request);
    if (!cache)
        return false;
    // A cache that is not a DGTier2Cache gets the caller's own request, retained rather than
    // copied, so the synchronous setting below then applies to that same object.
    auto* tier2 = dynamic_cast<DGTier2Cache*>(cache.get());
    fnd::Ref<XTCacheRequest> tier2Request
        = tier2 ? tier2->newTier2Request(request) : fnd::Ref<XTCacheRequest>::retain(request);
    if (!tier2Request) {
        request->setIsAborted(true);
        return false;
    }
    // The page's readiness is tested straight after the fetch, so the request must not be left to
    // finish later.
    tier2Request->setIsSynchronous(true);
    fnd::Ref<XTCachePageRef> sourceRef = cache->newObjectForRequest(tier2Request.get());
    auto* source = sourceRef ? dynamic_cast<DGImageCachePage*>(sourceRef->page()) : nullptr;
    // Without the image there are no pixels to copy: the page stays not ready.
    if (!source || !source->isReady()) {
        request->setIsAborted(true);
        return false;
    }

    // The rotation comes from the original request, not from the one the tier-2 cache may have
    // re-keyed. This first comparison spares the locks when nothing needs turning.
    const int64_t wanted = request->rotation();
    if (tier2PageRotation(*source) != wanted) {
        // The guards unlock in reverse order, page lock first and rotate lock last. If two readers
        // both see 0 and want 90, the second finds 90 once it has the locks and goes on to the
        // copy.
        Tier2RotateLock rotating(*source);
        XTCachePageGuard held(*source);
        // Another reader may have turned it while this one waited.
        if (tier2PageRotation(*source) != wanted) {
            if (!source->rotateImage(wanted)) {
                request->setIsAborted(true);
                return false;
            }
            // The key is read after the turn and under the locks, so the cache is told of the page
            // as it now stands.
            if (tier2)
                tier2->rotatedImageForKey(source->imageKey().get());
        }
    }

    // Each page supplies its own region, as the source may differ in size from the page being
    // filled. sourceRef keeps the source page referenced until the copy is done.
    const bool copied = page->copyPage(*source, source->roi(), page->roi());
    if (!copied)
        request->setIsAborted(true);
    return copied;
}
