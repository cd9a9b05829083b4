// The render factory: fulfilment entry, the read hop and co-ordination, and
// the render of a request into its page (its steps in DGRenderSteps.cpp).

#include "ostrite/pipeline/render/DGRenderFactory.hpp"

#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/engine/DGEngineServices.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryThreads.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/render/detail/DGRenderSteps.hpp"

// Renders image and tile requests of the page cache into their pages. A fulfilment call from
// another message thread is sent to the background or the interactive render thread, whose handler
// ends in the same renderRequest as a call that renders in place. That method co-ordinates the two
// render threads, and renderIntoPage plans the render, builds the pipeline image, draws it and
// converts it into the page's bytes. The observer and the session gate are hooks shared between
// threads: they are copied under a lock and called outside it.
FND_DEFINE_CLASS(DGRenderFactory)

namespace {

constexpr std::string_view kRenderRequestKey = "RenderRequest";
constexpr const char* kRebuildContextTaskName = "BackgroundRenderRebuildContextTask";

uint32_t renderTask()
{
    // The messages are set up before the task number is read, so this also works as the first use
    // in the process.
    DGInitializeMessages();
    return kDG_BackgroundRenderTask;
}

uint32_t rebuildContextTask()
{
    // Registered once, by the static's initialiser, so the subscription and the posted message use
    // the same number.
    static const uint32_t task = [] {
        DGInitializeMessages();
        return XTMessage::registerMessageTaskForName(fnd::String(kRebuildContextTaskName), kDGCategory);
    }();
    return task;
}

} // namespace

fnd::Ref<DGRenderFactory> DGRenderFactory::sharedInstance()
{
    // The order counts: rebuildContexts posts to the background thread, so the threads are set
    // before it. A thread that does not start is left unset, and the requests meant for it are
    // then rendered on the calling thread.
    static const fnd::Ref<DGRenderFactory> shared = [] {
        rebuildContextTask();
        auto factory = fnd::Ref<DGRenderFactory>::adopt(new DGRenderFactory());
        if (auto background = dgfactories::startFactoryThread("Render Factory", 0))
            factory->setFulfillmentThread(background);
        if (auto interactive = dgfactories::startFactoryThread("Render High Priority", 4))
            factory->setUserInteractionFulfillmentThread(interactive);
        factory->rebuildContexts();
        return factory;
    }();
    return shared;
}

DGRenderFactory::DGRenderFactory() = default;

DGRenderFactory::~DGRenderFactory() = default;

void DGRenderFactory::shutdown() { dgfactories::shutdownFactoryAndItsThreads(*this); }

// The cache argument is ignored; both forms stop the factory and its threads.
void DGRenderFactory::shutdown(XTCache*) { shutdown(); }

void DGRenderFactory::setRenderObserver(RenderObserver observer)
{
    // Held for the swap alone. A notification that has already copied the old observer can still
    // call it after this method returns.
    std::lock_guard held(hooksLock_);
    observer_ = std::move(observer);
}

void DGRenderFactory::setSessionGate(DGRenderSessionGate gate)
{
    std::lock_guard held(hooksLock_);
    gate_ = std::move(gate);
}

void DGRenderFactory::notify(DGRenderEvent event, XTCacheRequest* request, XTCachePage* page, uint32_t priority)
{
    RenderObserver observer;
    {
        // The observer is called on a copy with the lock released, so it may set another observer
        // without a deadlock.
        std::lock_guard held(hooksLock_);
        observer = observer_;
    }
    if (observer)
        observer(event, request, page, priority);
}

// Moves both message handlers from the old thread to the new one. Either may be null, as when a
// thread is first set or taken away. The two render threads handle the same tasks, so both change
// callbacks come here.
void DGRenderFactory::subscribe(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    if (oldThread) {
        oldThread->removeObjectSubscriber(self, renderTask());
        oldThread->removeObjectSubscriber(self, rebuildContextTask());
    }
    if (thread) {
        thread->addObjectSubscriber(self, fnd::Selector("renderThreadRebuildContext:"),
            XTHandlerFor(&DGRenderFactory::renderThreadRebuildContext), rebuildContextTask());
        thread->addObjectSubscriber(self, fnd::Selector("renderHandler:"),
            XTHandlerFor(&DGRenderFactory::renderHandler), renderTask());
    }
}

void DGRenderFactory::onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    subscribe(thread, oldThread);
}

void DGRenderFactory::onUserInteractionFulfillmentThreadChanged(
    const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread)
{
    subscribe(thread, oldThread);
}

DGImageRenderRequest* DGRenderFactory::imageRenderRequest(XTCacheRequest* request)
{
    // A tile leads to the render through its parent request. A parent of another kind gives null,
    // and canHandleRequest then refuses the tile.
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return dynamic_cast<DGImageRenderRequest*>(tile->parentRequest());
    return dynamic_cast<DGImageRenderRequest*>(request);
}

bool DGRenderFactory::canHandleRequest(XTCacheRequest* request) { return imageRenderRequest(request) != nullptr; }

fnd::Ref<XTCachePage> DGRenderFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
}

void DGRenderFactory::setEngineServices(DGEngineServices* services) noexcept
{
    // The release pairs with the acquire in engineServices, so a thread that sees the pointer also
    // sees the services as they were set up before this call.
    services_.store(services, std::memory_order_release);
}

DGEngineServices* DGRenderFactory::engineServices() const noexcept
{
    DGEngineServices* services = services_.load(std::memory_order_acquire);
    // Setting null goes back to the installed services. These may be absent too, which is why the
    // callers test the result.
    return services ? services : DGInstalledEngineServices();
}

bool DGRenderFactory::isRenderThread() const
{
    // Local references keep both threads alive during the test, even if one is replaced meanwhile.
    fnd::Ref<XTThread> background = fulfillmentThread();
    fnd::Ref<XTThread> interactive = userInteractionFulfillmentThread();
    return (background && background->isCurrentThread()) || (interactive && interactive->isCurrentThread());
}

// Returns true only when the page was filled. It sends the work to a render thread when it can,
// and renders in place when it cannot.
bool DGRenderFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGEngineServices* engine = engineServices();
    if (!request || !intoPageRef || !engine || engine->isShuttingDown() || !canHandleRequest(request))
        return false;
    fnd::Ref<XTThread> current = XTThread::currentThread();
    // A caller without a message thread has nowhere to receive the reply, so it renders in place.
    // A render thread does the same: a message to itself would wait for the very thread that is
    // waiting.
    if (current && !isRenderThread()) {
        fnd::Ref<XTThread> target = fulfillmentThread();
        uint32_t priority = kXTDefaultMessagePriority;
        // User interaction is tested first, so a request marked as both goes to the interactive
        // thread. A background request keeps the background thread and changes only its priority.
        if (request->isUserInteractionTask()) {
            priority = kXTCacheUserInteractionPriority;
            target = userInteractionFulfillmentThread();
        } else if (request->isBackgroundTask()) {
            priority = kXTCacheBackgroundPriority;
        }
        // If the target was not started or has stopped, control falls through and the caller
        // renders the page itself.
        if (target && target->isRunning()) {
            auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), renderTask(), priority);
            // What the render thread achieved: the page is ready only after a render that succeeded.
            const bool rendered
                = dgfactories::sendReadToThread(std::move(message), *current, target, request, intoPageRef, kRenderRequestKey);
            // A request aborted meanwhile counts as failed, even if its render was completed.
            return rendered && !request->isAborted();
        }
    }
    return renderRequest(request, intoPageRef);
}

// The render thread's end of a sent request. The reply goes out whether the payload was
// unreadable, the page was already filled or the render failed, because the sender is waiting for
// it.
void DGRenderFactory::renderHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    fnd::Ref<XTCacheRequest> request;
    fnd::Ref<XTCachePageRef> pageRef;
    if (dgfactories::readMessagePayload(*message, &request, &pageRef, kRenderRequestKey)) {
        XTCachePage* page = pageRef->page();
        notify(DGRenderEvent::Handles, request.get(), page, message->priority());
        // The page may have been filled while the message was queued. The guard holds the page
        // lock during the render, which waitForSession relies on when it unlocks and locks the
        // page again.
        if (!page->isReady()) {
            XTCachePageGuard held(*page);
            renderRequest(request.get(), pageRef.get());
        }
    }
    if (fnd::Ref<XTMessage> reply = message->newReply())
        reply->sendReply();
}

void DGRenderFactory::renderThreadRebuildContext(const fnd::Ref<XTMessage>&) { }

void DGRenderFactory::rebuildContexts()
{
    fnd::Ref<XTThread> background = fulfillmentThread();
    // Without a background thread there is nothing to post to; otherwise the message is posted and
    // no reply is awaited.
    if (!background)
        return;
    auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), rebuildContextTask());
    background->postMessage(message);
}

void DGRenderFactory::setCacheLockRanks(const XTCacheLockRanks& ranks) { coordination_.setKeyRank(ranks.factory); }

// Makes a background render give way while a session is rendering. The caller must hold the page
// lock: it is released during the wait and held again on return, so the page's state, its backing
// included, has to be read afresh afterwards. Returns true when it waited.
bool DGRenderFactory::waitForSession(XTCachePage& page, XTCacheRequest* request)
{
    DGRenderSessionGate gate;
    {
        std::lock_guard held(hooksLock_);
        gate = gate_;
    }
    // A gate with either function unset counts as no gate, so an empty function is not called.
    if (!gate.isRendering || !gate.waitUntilNotRendering || !gate.isRendering())
        return false;
    // No focus is held yet, so the page lock is all there is to give up.
    page.unlock();
    notify(DGRenderEvent::WaitsForSession, request, &page);
    gate.waitUntilNotRendering();
    page.lock();
    return true;
}

// Renders in the place of the caller, with the two render threads kept apart by render key. For a
// tile, the key is that of the parent render.
bool DGRenderFactory::renderRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGImageRenderRequest* render = imageRenderRequest(request);
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    if (!render || !page)
        return false;
    // With only one render thread there is no other render to wait for, so the co-ordination is
    // switched off.
    const bool coordinate = userInteractionFulfillmentThread() != nullptr;
    fnd::Ref<XTThread> background = fulfillmentThread();
    const bool onBackground = background && background->isCurrentThread();
    // Lives to the end of the method, so the fill still covers the page when the end is reported.
    // The callback reports a wait for the other thread's render.
    dgfactories::FactoryCoordination::Fill fill(coordination_, coordinate, onBackground, *page, render->key(),
        [&] { notify(DGRenderEvent::WaitsForBackgroundRender, request, page); });

    // Begins and Ends are sent as a pair, also when the page turns out to be ready or the render
    // fails.
    notify(DGRenderEvent::Begins, request, page);
    // A user render that waited may find the page filled by the render it waited for.
    const bool result = page->isReady() || renderIntoPage(*render, request, *page, onBackground);
    notify(DGRenderEvent::Ends, request, page);

    return result;
}

fnd::Ref<DGContext> DGRenderFactory::newContextForPage(DGImageCachePage& page, DGImageRenderRequest& request, bool isRAW)
{
    auto* description = dynamic_cast<DGDescription*>(request.renderDescription());
    bool converted = false;
    const int format = dgrender::contextFormat(page.format(), &converted);
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpaceIsRAW(isRAW);
    // When colour is converted after drawing, the context draws in the working space and
    // convertIntoPage does the rest; otherwise it draws straight into the page's space. Without a
    // description the page's space is used.
    fnd::Ref<DGColorSpace> output = description && dgrender::needsConversion(*description, converted)
        ? DGColorSpace::newWorkingColorSpaceIsRAW(false)
        : page.colorSpace();
    return DGContextMgr::newBitmapContextCached(
        true, format, working.get(), output.get(), request.isAccelerated());
}

// Plans the render, builds the graph, gets a context, waits for the session and only then takes
// the backing's focus to draw. The steps that can return early all come before the focus, so those
// returns have nothing to give back.
bool DGRenderFactory::renderIntoPage(
    DGImageRenderRequest& render, XTCacheRequest* request, DGImageCachePage& page, bool onBackground)
{
    auto* description = dynamic_cast<DGDescription*>(render.renderDescription());
    DGEngineServices* engine = engineServices();
    if (!description || !render.masterImageRequest() || !engine)
        return false;
    // The master, the region of it this page needs, the sizes.
    auto* tile = request != &render ? dynamic_cast<DGTileRequest*>(request) : nullptr;
    dgrender::RenderPlan plan;
    if (!dgrender::planRender(render, tile, *description, *engine, &plan))
        return false;

    // An early test that spares the work on the graph. The backing is not kept from here, because
    // the wait below may change it.
    if (!page.backing())
        return false;
    // The pipeline's image of the master, in the working space, output in the
    // page's space unless colour is converted after drawing. Building it needs
    // no page bytes, so the backing's focus is not taken yet.
    bool converted = false;
    const int ctxFormat = dgrender::contextFormat(render.format(), &converted);
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpaceIsRAW(false);
    const bool needsConversion = dgrender::needsConversion(*description, converted);
    fnd::Ref<DGColorSpace> output = needsConversion ? working : page.colorSpace();
    // Keeps the image to draw together with whether its rows are mirrored. The same object
    // translates rectangles between page and image, and its flag decides on the reversal after
    // drawing.
    const dgrender::PageRows rows
        = dgrender::pageRows(dgrender::pipelineImage(plan, render, *description, working.get(), output.get()));
    fnd::Ref<DGImage> wrapped = rows.image
        ? DGImage::imageWithCIImage(rows.image, plan.masterImage->format(), output.get(), plan.masterImage->rotation())
        : nullptr;
    if (!wrapped)
        return false;
    fnd::Ref<DGContext> context = newContextForPage(page, render, plan.isRAW);
    // The wait for the session comes before the focus, so the page lock is
    // never taken again under it; the backing is read after the wait, which
    // may have let the page be given other backing.
    if (onBackground)
        waitForSession(page, request);
    // A page left without backing after the wait fails here, before any focus is taken.
    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!memory)
        return false;

    const DGRect_st pageROI = page.roi();
    const uint64_t rowBytes = page.bpr();
    const uint64_t pageHeight = pageROI.size.height;
    const uint64_t ctxRowBytes = converted ? bytesPerRowForRectAndFormat(pageROI, ctxFormat) : rowBytes;
    const DGRect_st rect = DGIntersectionRect(rows.pageExtent(wrapped->extent()), pageROI);
    // No return stands between here and unlockFocusForPage, so a failed draw also gives the focus
    // back.
    memory->lockFocusForUpdate();
    bool success = false;
    if (uint8_t* bytes = memory->bytes()) {
        memory->setMemoryLength(uint32_t(rowBytes * pageHeight));
        // Draw, into a wider buffer when the context's rows are wider than the page's.
        std::vector<uint8_t> temporary;
        uint8_t* buffer = bytes;
        // Only wider rows need a second buffer: with 8000-byte context rows for 4000-byte page
        // rows, 600 rows take 4,800,000 bytes. Rows of the same length or shorter are drawn into
        // the page's bytes and converted in place.
        if (needsConversion && ctxRowBytes > rowBytes) {
            temporary.assign(ctxRowBytes * pageHeight, 0);
            buffer = temporary.data();
        }
        // The origin comes from the overlap of image and page, but the size is the page's own, to
        // match the buffer's row length and number of rows.
        const DGRect_st from = rows.imageRect(DGMakeRect(rect.origin.x, rect.origin.y, pageROI.size.width, pageHeight));
        bool drawn = context && context->renderImage(wrapped.get(), buffer, ctxRowBytes, from);
        // Lets go of the context once the drawing is done, before the conversion.
        context = nullptr;
        // Convert, then (rows drawn through the mirror) reverse the rows into page order.
        if (drawn && needsConversion)
            drawn = dgrender::convertIntoPage(page, buffer, ctxRowBytes, ctxFormat, output.get(), *description);
        if (drawn) {
            // Comes after the conversion, when the bytes are in the page's own format and rowBytes
            // is their true row length.
            if (rows.mirrored)
                dgrender::reverseRows(bytes, rowBytes, pageHeight);
            success = memory->verifyMemoryLength(uint32_t(rowBytes * pageHeight));
        }
        if (!success) {
            // A length of 0 marks the backing as empty, so half-drawn bytes are not left looking
            // like a full page.
            memory->setMemoryLength(0);
            fnd::log("Render factory: the render of %@ into its page failed", render.description());
        }
    }
    memory->unlockFocusForPage(&page);
    // Set last, and only on success: renderHandler and renderRequest skip a ready page, so marking
    // one too early would leave it without its image.
    if (success) {
        page.setIsReady(true);
        page.setIsModified(true);
    }
    return success;
}
