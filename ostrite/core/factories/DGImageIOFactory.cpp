// The file-read factory: creation and threads, the fulfilment entry and the
// read hop, and the co-ordinated read of one request. Band reads are in
// DGImageIOBandReads.cpp, thumbnails in DGImageIOThumbnails.cpp.

#include "ostrite/core/factories/DGImageIOFactory.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryThreads.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

// Fills cache pages from image files, moving reads onto a background or a high-priority thread
// where it can. The entry point waits for a read of the same request already under way, sends a
// message to a factory thread, or reads on the calling thread. The message handler and the direct
// path meet in readRequest, which lets one read per file request through at a time and hands it to
// the routine fitting the page and request. Readers and waiters share the set of requests being
// read, with its lock and condition variable. Pages come in locked; waits let that lock go and
// take it back.
FND_DEFINE_CLASS(DGImageIOFactory)

namespace {

// The read task's number (registered on first use).
uint32_t ioReadTask()
{
    DGInitializeMessages();
    return kDG_ImageIOReadTask;
}

} // namespace

// A thread that does not start is simply left unset and the factory is still returned. Interactive
// requests then use the background thread, and with no running thread at all the caller does the
// read.
fnd::Ref<DGImageIOFactory> DGImageIOFactory::create()
{
    auto factory = fnd::Ref<DGImageIOFactory>::adopt(new DGImageIOFactory());
    if (auto background = dgfactories::startFactoryThread("ImageIO Thread", 0))
        factory->setFulfillmentThread(background);
    if (auto interactive = dgfactories::startFactoryThread("ImageIO High Priority", 4))
        factory->setUserInteractionFulfillmentThread(interactive);
    return factory;
}

DGImageIOFactory::DGImageIOFactory() = default;

DGImageIOFactory::~DGImageIOFactory() = default;

void DGImageIOFactory::shutdown() { dgfactories::shutdownFactoryAndItsThreads(*this); }

// The cache passed in makes no difference: the factory and its threads are shut down whole.
void DGImageIOFactory::shutdown(XTCache*) { shutdown(); }

void DGImageIOFactory::setReadObserver(ReadObserver observer)
{
    std::lock_guard held(observerLock_);
    observer_ = std::move(observer);
}

// The observer is copied under the lock and called after it is released, so it may itself call
// setReadObserver without deadlock. One that has just been replaced can therefore still receive an
// event already on its way.
void DGImageIOFactory::notify(DGImageIOReadEvent event, XTCacheRequest* request)
{
    ReadObserver observer;
    {
        std::lock_guard held(observerLock_);
        observer = observer_;
    }
    if (observer)
        observer(event, request);
}

// Moves the read subscription from one thread to another; either may be null. Removing comes
// first, so that being given the same thread twice still ends with it subscribed.
void DGImageIOFactory::subscribeReads(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    const uint32_t task = ioReadTask();
    if (oldThread)
        oldThread->removeObjectSubscriber(self, task);
    if (thread) {
        thread->addObjectSubscriber(
            self, fnd::Selector("readHandler:"), XTHandlerFor(&DGImageIOFactory::readHandler), task);
    }
}

void DGImageIOFactory::onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    subscribeReads(thread, oldThread);
}

void DGImageIOFactory::onUserInteractionFulfillmentThreadChanged(
    const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    subscribeReads(thread, oldThread);
}

// A tile stands for its parent, so all tiles of one image lead to the same file request. That
// shared object is what failures are recorded on and what reading_ is keyed by. A null request, or
// a tile whose parent is of another kind, gives null.
DGImageIORequest* DGImageIOFactory::imageIORequest(XTCacheRequest* request)
{
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return dynamic_cast<DGImageIORequest*>(tile->parentRequest());
    return dynamic_cast<DGImageIORequest*>(request);
}

bool DGImageIOFactory::canHandleRequest(XTCacheRequest* request) { return imageIORequest(request) != nullptr; }

// The page class chosen here later decides in dispatchRead whether compressed data or decoded
// pixels are read. If a JPEG page cannot be made, an ordinary image page is used instead.
fnd::Ref<XTCachePage> DGImageIOFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    if (!imageRequest || !canHandleRequest(request))
        return nullptr;
    auto* thumbnail = dynamic_cast<DGImageIOThumbnailRequest*>(request);
    if (thumbnail && thumbnail->keepJPEGCompressed()) {
        if (fnd::Ref<DGImageJPEGCachePage> page = DGImageJPEGCachePage::createWithRequest(*imageRequest))
            return page;
    }
    return DGImageCachePage::createWithRequest(*imageRequest);
}

// Both signs are needed: a request aborted without an error does not count as failed and may still
// be read.
bool DGImageIOFactory::hasFailed(DGImageIORequest& request)
{
    return request.isAborted() && request.error();
}

// Lets the entry point read directly when it is already on a factory thread, instead of sending a
// message and waiting on a thread of its own kind.
bool DGImageIOFactory::isFactoryThread() const
{
    fnd::Ref<XTThread> background = fulfillmentThread();
    fnd::Ref<XTThread> interactive = userInteractionFulfillmentThread();
    return (background && background->isCurrentThread()) || (interactive && interactive->isCurrentThread());
}

// Returns whether the page is filled. The page must be locked by the caller, as the waits further
// down unlock and relock it.
bool DGImageIOFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    if (!request || !intoPageRef)
        return false;
    XTCachePage* page = intoPageRef->page();
    if (!canHandleRequest(request) || page->isReady())
        return page->isReady();
    DGImageIORequest* fileRequest = imageIORequest(request);
    if (!fileRequest || !fileRequest->file())
        return false;
    // A file whose read has failed for this request is not read again for
    // its other tiles: the failure is final for the request.
    if (hasFailed(*fileRequest))
        return false;

    // A page another thread's read will fill (its band read takes every tile
    // of its area) is waited for here, not behind that read on its thread: a
    // render's tiles then use the bands already decoded while the rest decode.
    if (waitForPageOfOtherRead(fileRequest, page))
        return true;

    // Sending needs a current XTThread to send from, so a caller without one falls through to
    // reading by itself, as does one whose target is not running.
    fnd::Ref<XTThread> current = XTThread::currentThread();
    if (current && !isFactoryThread()) {
        fnd::Ref<XTThread> target = fulfillmentThread();
        uint32_t priority = kXTDefaultMessagePriority;
        // Background is tested first, so a request marked both ways stays on the background thread
        // at background priority.
        if (request->isBackgroundTask()) {
            priority = kXTCacheBackgroundPriority;
        } else if (request->isUserInteractionTask()) {
            priority = kXTCacheUserInteractionPriority;
            if (fnd::Ref<XTThread> interactive = userInteractionFulfillmentThread())
                target = interactive;
        }
        if (target && target->isRunning()) {
            auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), ioReadTask(), priority);
            return dgfactories::sendReadToThread(std::move(message), *current, target, request, intoPageRef);
        }
    }
    return readRequest(request, intoPageRef);
}

// Runs on a factory thread for each read message. The reply is made before the read so that a band
// read can send it early, once the sender's page is ready.
void DGImageIOFactory::readHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    fnd::Ref<XTCacheRequest> request;
    fnd::Ref<XTCachePageRef> pageRef;
    // A read handled while this thread waits inside another keeps the outer
    // one's reply aside.
    fnd::Ref<XTMessage> outer = std::move(pendingReadReply_);
    pendingReadReply_ = message->newReply();
    if (dgfactories::readMessagePayload(*message, &request, &pageRef)) {
        XTCachePage* page = pageRef->page();
        // This check only saves taking the lock for a page already filled; readRequest looks again
        // once it holds the request.
        if (!page->isReady()) {
            XTCachePageGuard held(*page);
            readRequest(request.get(), pageRef.get());
        }
    }
    // Does nothing if the reply went out during the read. Otherwise it answers here, after the
    // page guard is released, even when the payload was unreadable or the read failed, so the
    // sender hears back in each case.
    answerReadEarly();
    pendingReadReply_ = std::move(outer);
}

// One slot per thread, so the two factory threads never see each other's replies and no lock is
// needed.
thread_local fnd::Ref<XTMessage> DGImageIOFactory::pendingReadReply_;

void DGImageIOFactory::answerReadEarly()
{
    // The slot is emptied before sending, which makes a second call for the same message harmless.
    fnd::Ref<XTMessage> reply = std::move(pendingReadReply_);
    pendingReadReply_ = nullptr;
    if (reply)
        reply->sendReply();
}

// The page's class picks the kind of output and the request's class the way of reading.
bool DGImageIOFactory::dispatchRead(XTCacheRequest* request, DGImageIORequest* fileRequest, XTCachePage* page)
{
    // Null when the file request itself was asked for, which makes the image read fill the whole
    // page and not a tile's area.
    auto* tile = request != fileRequest ? dynamic_cast<DGTileRequest*>(request) : nullptr;
    auto* thumbnail = dynamic_cast<DGImageIOThumbnailRequest*>(fileRequest);
    // Tests for the exact class, so a request derived from the thumbnail request is read as a full
    // image.
    const bool exactThumbnail = thumbnail && fileRequest->isMemberOfClass(DGImageIOThumbnailRequest::staticClass());
    if (auto* jpegPage = dynamic_cast<DGImageJPEGCachePage*>(page))
        return exactThumbnail ? fulfillThumbnailRequest(thumbnail, jpegPage) : fulfillImageRequestAsJPEGData(fileRequest, jpegPage);
    if (auto* imagePage = dynamic_cast<DGImageCachePage*>(page))
        return exactThumbnail ? fulfillThumbnailRequest(thumbnail, imagePage) : fulfillImageRequest(fileRequest, imagePage, tile);
    return false;
}

void DGImageIOFactory::setCacheLockRanks(const XTCacheLockRanks& ranks)
{
    coordination_.setKeyRank(ranks.factory);
    readingLock_.setRank(ranks.factoryInner);
}

// Claims the request for this thread, waiting while another reads it. If tiles A and B of one
// image arrive together, A claims it and B sleeps with its page unlocked; B may wake to find that
// A filled its page.
void DGImageIOFactory::beginReadOf(DGImageIORequest* request, XTCachePage* page)
{
    std::unique_lock held(readingLock_);
    // A loop, because another waiter can claim the request between the wake and the relock of the
    // page.
    while (reading_.count(request) != 0) {
        // The other read may need this page among its tiles: wait with it unlocked.
        held.unlock();
        page->unlock();
        {
            std::unique_lock waiting(readingLock_);
            readingDone_.wait(waiting, [&] { return reading_.count(request) == 0; });
        }
        // The page is locked again before readingLock_ is taken. Holding readingLock_ while
        // waiting for a page would reverse the order used on entry and could deadlock.
        page->lock();
        held.lock();
    }
    reading_.insert(request);
}

void DGImageIOFactory::endReadOf(DGImageIORequest* request)
{
    {
        std::lock_guard held(readingLock_);
        reading_.erase(request);
    }
    // Wakes everyone, since waiters for different requests and pages share this one condition
    // variable; waking a single one might pick a thread that still has to wait.
    readingDone_.notify_all();
}

// Returns true only when the other read filled this page. False means that no such read was
// running, or that it ended without this page, and the caller goes on to read. The page is locked
// on entry and again on return.
bool DGImageIOFactory::waitForPageOfOtherRead(DGImageIORequest* request, XTCachePage* page)
{
    {
        std::lock_guard held(readingLock_);
        if (reading_.count(request) == 0)
            return false;
    }
    // The reader has to be able to lock this page to fill it, so keeping it locked here would
    // block both threads.
    page->unlock();
    {
        std::unique_lock waiting(readingLock_);
        readingDone_.wait(waiting, [&] { return page->isReady() || reading_.count(request) == 0; });
    }
    page->lock();
    // Asked again under the page lock, since the page's state may have changed between the wake
    // and the relock.
    return page->isReady();
}

void DGImageIOFactory::announceBandRead()
{
    // Taken and let go before the wake, so that a wait that has just found
    // the page not ready is asleep before it is woken.
    { std::lock_guard held(readingLock_); }
    // The request stays in reading_, so waiters whose page is not in this band go back to sleep.
    readingDone_.notify_all();
}

// Both the message handler and the direct path end here, with the page locked.
bool DGImageIOFactory::readRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGImageIORequest* fileRequest = imageIORequest(request);
    XTCachePage* page = intoPageRef ? intoPageRef->page() : nullptr;
    if (!fileRequest || !page || hasFailed(*fileRequest))
        return false;
    // Two factory threads can compete for the same file only when the high-priority one exists.
    const bool coordinate = userInteractionFulfillmentThread() != nullptr;
    fnd::Ref<XTThread> background = fulfillmentThread();
    const bool onBackground = background && background->isCurrentThread();
    // Lives until the function returns, so it spans the whole read. It is given the file request's
    // key, not the tile's, so tiles of one image coordinate as one.
    dgfactories::FactoryCoordination::Fill fill(coordination_, coordinate, onBackground, *page, fileRequest->key(),
        [&] { notify(DGImageIOReadEvent::WaitsForBackgroundRead, request); });

    // Reads of one request share its image source: one at a time. A read that
    // waited finds its page filled, or the request failed, by the other.
    beginReadOf(fileRequest, page);
    // Must be asked after beginReadOf, which may have unlocked the page while another read filled
    // it.
    bool result = page->isReady();
    const bool read = !result && !hasFailed(*fileRequest);
    // Begins and Ends come in pairs, and only for a read really carried out here.
    if (read)
        notify(DGImageIOReadEvent::Begins, request);
    if (read)
        result = dispatchRead(request, fileRequest, page);
    // Released whether or not the read succeeded, or later readers of this request would wait
    // forever. It comes before the Ends event, so an observer is told once the request is free
    // again.
    endReadOf(fileRequest);
    if (read)
        notify(DGImageIOReadEvent::Ends, request);

    return result;
}
