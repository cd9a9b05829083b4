#include "corwick/cache/XTCacheFactory.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <mutex>

namespace {

constexpr std::string_view kCacheKey = "XTCache";
constexpr std::string_view kStoreKey = "XTCacheStore";
constexpr std::string_view kRequestKey = "XTCacheRequest";
// The page (retained, not pinned) of a posted fill and of its reply.
constexpr std::string_view kPageKey = "XTCachePage";
// The address of the thread a fill is posted to, for comparison only (a
// reference would tie the thread to a message in its own queue).
constexpr std::string_view kFillThreadKey = "XTCacheFillThread";
const fnd::Selector kReplySelector("backgroundFulfillmentReplyHandler:");

void setUpFactoryClass(fnd::ClassBuilder<XTCacheFactory>& builder)
{
    builder.method("backgroundFulfillmentReplyHandler:", &XTCacheFactory::backgroundFulfillmentReplyHandler)
        .method("backgroundFulfillment:", &XTCacheFactory::backgroundFulfillment);
}

template<class T>
fnd::Ref<T> payloadObject(const XTMessage& message, std::string_view key)
{
    if (!message.hasPayload())
        return nullptr;
    return message.payload()->objectForKey(fnd::String(key)).as<T>();
}

// The way of one background fulfilment, standing between the posting thread
// and the fulfilment thread: the message reaches the fulfilment thread
// through it and names it as the reply's thread. A reply of the work goes on
// to the posting thread. A reply that says the work never ran (it carries no
// page: the fulfilment thread's loop had ended or ended before it took the
// message, or the factory had left the thread) is handled where it arises,
// so the page's waiters hear at once, even when the posting thread itself is
// the one blocked waiting for that page.
// Threads: the message passes once (destination_ under mutex_); replies may
// come from any thread.
class FulfilmentRoute final : public fnd::Object, public XTMsgDest {
public:
    static fnd::Ref<FulfilmentRoute> create(fnd::Ref<XTThread> destination, fnd::Ref<XTThread> poster)
    {
        return fnd::Ref<FulfilmentRoute>::adopt(new FulfilmentRoute(std::move(destination), std::move(poster)));
    }

    void postMessage(const fnd::Ref<XTMessage>& message) override
    {
        if (!message)
            return;
        if (!message->isReply()) {
            fnd::Ref<XTThread> destination;
            {
                // Passed on once; not kept, so a queue that is never served
                // holds no cycle through this route.
                std::lock_guard guard(mutex_);
                destination = std::move(destination_);
            }
            if (!destination)
                return;
            message->setReplyToThread(fnd::Ref<fnd::Object>::retain(this));
            destination->postMessage(message);
            return;
        }
        if (!payloadObject<XTCachePage>(*message, kPageKey)) {
            if (auto factory = fnd::dynamicRefCast<XTCacheFactory>(message->replyToTarget())) {
                factory->backgroundFulfillmentReplyHandler(message);
                return;
            }
        }
        poster_->postMessage(message);
    }

private:
    FulfilmentRoute(fnd::Ref<XTThread> destination, fnd::Ref<XTThread> poster)
        : destination_(std::move(destination)), poster_(std::move(poster))
    {
    }

    std::mutex mutex_;
    fnd::Ref<XTThread> destination_;
    const fnd::Ref<XTThread> poster_;
};

} // namespace

FND_DEFINE_CLASS(XTCacheFactory, setUpFactoryClass)

fnd::Ref<XTCacheFactory> XTCacheFactory::create()
{
    return fnd::Ref<XTCacheFactory>::adopt(new XTCacheFactory());
}

XTCacheFactory::XTCacheFactory() = default;
XTCacheFactory::~XTCacheFactory() = default;

fnd::Ref<XTCacheBroker> XTCacheFactory::newBroker()
{
    return XTCacheBroker::createWithFactory(fnd::Ref<XTCacheFactory>::retain(this));
}

fnd::Ref<XTThread> XTCacheFactory::fulfillmentThread() const
{
    std::lock_guard guard(mutex_);
    return fulfillmentThread_;
}

fnd::Ref<XTThread> XTCacheFactory::userInteractionFulfillmentThread() const
{
    std::lock_guard guard(mutex_);
    return userInteractionThread_;
}

void XTCacheFactory::setFulfillmentThread(const fnd::Ref<XTThread>& thread)
{
    setThread(fulfillmentThread_, thread, false);
}

void XTCacheFactory::setUserInteractionFulfillmentThread(const fnd::Ref<XTThread>& thread)
{
    setThread(userInteractionThread_, thread, true);
}

void XTCacheFactory::setThread(fnd::Ref<XTThread>& slot, const fnd::Ref<XTThread>& thread, bool userInteraction)
{
    fnd::Ref<XTThread> old;
    {
        std::lock_guard guard(mutex_);
        if (slot == thread)
            return;
        old = slot;
    }
    if (userInteraction)
        onUserInteractionFulfillmentThreadChanged(thread, old);
    else
        onFulfillmentThreadChanged(thread, old);
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    fnd::Ref<XTThread> other;
    {
        std::lock_guard guard(mutex_);
        slot = thread;
        other = userInteraction ? fulfillmentThread_ : userInteractionThread_;
    }
    // One thread may serve as both: its subscription stays while either slot holds it.
    if (old && old != other)
        old->removeObjectSubscriber(self, kXTCacheFulfillmentTask);
    if (thread && thread != other) {
        thread->addObjectSubscriber(self, fnd::Selector("backgroundFulfillment:"),
            XTHandlerFor(&XTCacheFactory::backgroundFulfillment), kXTCacheFulfillmentTask);
    }
}

void XTCacheFactory::shutdown()
{
    setFulfillmentThread(nullptr);
    setUserInteractionFulfillmentThread(nullptr);
}

fnd::String XTCacheFactory::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::Ref<XTThread> thread = fulfillmentThread();
    const fnd::String threadText
        = thread ? thread->descriptionWithPrefix(fnd::format("%@\t", prefix)) : fnd::format("%@\t(null)", prefix);
    return fnd::format("%@<XTCacheFactory:%p backgrounRequests:%llu fulfillmentThread:\n%@>", prefix, this,
        static_cast<unsigned long long>(backgroundRequests()), threadText);
}

// Hooks.

bool XTCacheFactory::canHandleRequest(XTCacheRequest*) { return false; }
fnd::Ref<XTCachePage> XTCacheFactory::newCachePageForRequest(XTCacheRequest*) { return nullptr; }
bool XTCacheFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest*, XTCachePageRef*)
{
    return false;
}
void XTCacheFactory::onFulfillmentThreadChanged(const fnd::Ref<XTThread>&, const fnd::Ref<XTThread>&) { }
void XTCacheFactory::onUserInteractionFulfillmentThreadChanged(const fnd::Ref<XTThread>&, const fnd::Ref<XTThread>&) { }
void XTCacheFactory::shutdown(XTCache*) { }

void XTCacheFactory::setCacheLockRanks(const XTCacheLockRanks&) { }

// Fulfilment.

bool XTCacheFactory::isOnFulfillmentThread() const
{
    std::lock_guard guard(mutex_);
    return (fulfillmentThread_ && fulfillmentThread_->isCurrentThread())
        || (userInteractionThread_ && userInteractionThread_->isCurrentThread());
}

bool XTCacheFactory::cache(
    XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* fulfillRequest, XTCachePageRef* intoPageRef)
{
    if (!fulfillRequest || !intoPageRef)
        return false;
    XTCachePage* page = intoPageRef->page();
    if (!canHandleRequest(fulfillRequest) || page->shouldAbortForRequest(fulfillRequest)) {
        page->setIsRequested(false);
        page->setIsReady(false);
        if (fulfillRequest->isAborted())
            fulfillRequest->abortedRequest();
        // Whoever still waits for the page hears that it will not be filled.
        page->removeRequestFromResponseList(fulfillRequest);
        page->sendAbortedResponse();
        return false;
    }
    bool background = false;
    if (!fulfillRequest->isSynchronous() && !isOnFulfillmentThread()) {
        std::lock_guard guard(mutex_);
        background = fulfillmentThread_ || userInteractionThread_;
    }
    if (background) {
        // A request without a destination (only a user-interaction thread and
        // a request that is no user-interaction task) is filled here.
        fnd::Ref<XTThread> destination;
        {
            std::lock_guard guard(mutex_);
            destination = fulfillRequest->isUserInteractionTask() && userInteractionThread_ ? userInteractionThread_
                                                                                           : fulfillmentThread_;
        }
        fnd::Ref<XTThread> poster = XTThread::currentThread();
        if (!poster)
            poster = XTThread::generalThread(); // callers that are no XTThread hear their answers there
        if (destination && poster)
            return startBackground(cache, cacheStore, fulfillRequest, intoPageRef);
    }
    return fulfillInline(cache, cacheStore, fulfillRequest, intoPageRef);
}

bool XTCacheFactory::fillLockedPage(
    XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef)
{
    try {
        return cacheCacheStoreOnFulfillRequestIntoPageRef(cache, store, request, pageRef);
    } catch (const std::exception& e) {
        fnd::log("XTCacheFactory: filling a page raised: %s", e.what());
        return false;
    }
}

bool XTCacheFactory::fulfillInline(XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef)
{
    XTCachePage* page = pageRef->page();
    bool answer = false;
    {
        XTCachePageGuard held(*page);
        if (!page->shouldAbortForRequest(request))
            answer = fillLockedPage(cache, store, request, pageRef);
        page->setIsRequested(false);
        page->setIsReady(answer);
        page->setIsInterpolated(false);
    }
    if (request->isAborted())
        request->abortedRequest();
    page->removeRequestFromResponseList(request);
    page->sendCompletedResponse();
    return answer;
}

bool XTCacheFactory::startBackground(
    XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef)
{
    XTCachePage* page = pageRef->page();
    request->beginBackground();
    if (cache) {
        fnd::Ref<fnd::Object> delegateObject = cache->interpolationDelegate();
        if (auto* delegate = dynamic_cast<XTCacheInterpolationPolicy*>(delegateObject.get())) {
            XTCachePageGuard held(*page);
            if (delegate->interpolateResultsForRequest(request, pageRef))
                page->setIsInterpolated(true);
        }
    }
    if (page->shouldAbortForRequest(request)) {
        page->setIsRequested(false);
        page->setIsReady(false);
        page->setIsInterpolated(false);
        request->endBackground();
        if (request->isAborted())
            request->abortedRequest();
        page->removeRequestFromResponseList(request);
        page->sendAbortedResponse();
        return false;
    }

    fnd::Ref<XTThread> destination;
    {
        std::lock_guard guard(mutex_);
        destination = request->isUserInteractionTask() && userInteractionThread_ ? userInteractionThread_
                                                                                : fulfillmentThread_;
    }
    fnd::Ref<XTThread> poster = XTThread::currentThread();
    if (!poster)
        poster = XTThread::generalThread();
    backgroundRequests_.fetch_add(1);
    uint32_t priority = kXTDefaultMessagePriority;
    if (request->isUserInteractionTask())
        priority = kXTCacheUserInteractionPriority;
    else if (request->isBackgroundTask())
        priority = kXTCacheBackgroundPriority;
    auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), kXTCacheFulfillmentTask, priority);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(cache)), kCacheKey);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(store)), kStoreKey);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(request)), kRequestKey);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(page)), kPageKey);
    message->setToBeReturned(fnd::Ref<fnd::Object>::retain(request));
    message->setValue(fnd::Value(uint64_t(reinterpret_cast<uintptr_t>(destination.get()))), kFillThreadKey);
    page->setFulfillmentMessage(message);
    {
        std::lock_guard guard(pendingMutex_);
        pending_.push_back(PendingFill { fnd::Ref<XTCacheRequest>::retain(request), fnd::Ref<XTCachePage>::retain(page),
            fnd::Ref<XTCachePageRef>::retain(pageRef) });
    }
    // Posted from the current thread, through the route (which becomes the reply's thread).
    auto route = FulfilmentRoute::create(destination, poster);
    poster->sendLocalMessage(message, route, fnd::Ref<fnd::Object>::retain(this), kReplySelector);
    return true;
}

bool XTCacheFactory::isFillQueuedForCurrentThread(const XTCachePage& page)
{
    fnd::Ref<XTMessage> message = page.fulfillmentMessage();
    XTThread* current = XTThread::currentThread().get();
    if (!message || !current || !message->hasPayload())
        return false;
    const fnd::Value thread = message->payload()->objectForKey(fnd::String(kFillThreadKey));
    return thread.isNumber() && thread.unsignedIntegerValue() == uint64_t(reinterpret_cast<uintptr_t>(current));
}

fnd::Ref<XTCachePageRef> XTCacheFactory::takeFillPin(XTCacheRequest* request, XTCachePage* page)
{
    std::lock_guard guard(pendingMutex_);
    for (PendingFill& fill : pending_) {
        if (fill.request.get() == request && fill.page.get() == page)
            return std::exchange(fill.pin, nullptr);
    }
    return nullptr;
}

void XTCacheFactory::backgroundFulfillment(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto cache = payloadObject<XTCache>(*message, kCacheKey);
    auto store = payloadObject<XTCacheStore>(*message, kStoreKey);
    auto request = payloadObject<XTCacheRequest>(*message, kRequestKey);
    auto page = payloadObject<XTCachePage>(*message, kPageKey);
    if (!cache || !store || !request || !page)
        return;
    fnd::Ref<XTCachePageRef> pin = takeFillPin(request.get(), page.get());
    const bool givenUp = !pin || page->shouldAbortForRequest(request.get());
    {
        XTCachePageGuard held(*page);
        const bool answer = !givenUp && fillLockedPage(cache.get(), store.get(), request.get(), pin.get());
        // The fill may have shown the page ready already (page writers do):
        // an asker may have seen it and let go. The pin goes before the lock,
        // so that a purge waiting for the lock then finds the page held only
        // by those who still hold it; its last unpin unloads under this lock.
        page->releaseRefLockHeld(std::move(pin));
        page->setIsRequested(false);
        page->setIsReady(answer && page->backing());
    }
    if (fnd::Ref<XTMessage> reply = message->newReply()) {
        reply->setValue(fnd::Value(page), kPageKey);
        reply->sendReply();
    }
}

void XTCacheFactory::backgroundFulfillmentReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    auto request = fnd::dynamicRefCast<XTCacheRequest>(reply->toBeReturned());
    auto page = payloadObject<XTCachePage>(*reply, kPageKey);
    if (!request)
        return;
    fnd::Ref<XTCachePageRef> pin; // a fill that never ran still holds its pin: let go of it outside the mutex
    {
        // An error reply (the work never ran) has no payload: the page is
        // found in the pending list.
        std::lock_guard guard(pendingMutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->request == request && (!page || it->page == page)) {
                if (!page)
                    page = it->page;
                pin = std::move(it->pin);
                pending_.erase(it);
                break;
            }
        }
    }
    if (request->isAborted())
        request->abortedRequest();
    if (page && page->isReady()) {
        page->setIsInterpolated(false);
        page->sendCompletedResponse();
    } else if (page) {
        // The work failed or was given up: the page stays empty, and every
        // waiting request hears that it ended.
        page->setIsRequested(false);
        page->sendAbortedResponse();
    }
    if (page)
        page->setFulfillmentMessage(nullptr);
    request->endBackground();
    backgroundRequests_.fetch_sub(1);
}
