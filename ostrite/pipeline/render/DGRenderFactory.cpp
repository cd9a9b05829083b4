// The render factory: fulfilment entry, thread co-ordination and the render
// of a request into its page.

#include "ostrite/pipeline/render/DGRenderFactory.hpp"

#include "ci/Image.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/engine/DGEngineServices.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryThreads.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"

#include <cstring>
#include <vector>

FND_DEFINE_CLASS(DGRenderFactory)

namespace {

constexpr std::string_view kRenderRequestKey = "RenderRequest";
constexpr const char* kRebuildContextTaskName = "BackgroundRenderRebuildContextTask";

uint32_t renderTask()
{
    DGInitializeMessages();
    return kDG_BackgroundRenderTask;
}

uint32_t rebuildContextTask()
{
    static const uint32_t task = [] {
        DGInitializeMessages();
        return XTMessage::registerMessageTaskForName(fnd::String(kRebuildContextTaskName), kDGCategory);
    }();
    return task;
}

// CMYK and grey pages render through RGBA16 (16 bits a component) or ARGB8.
int renderContextFormat(int format, bool* converted)
{
    const bool other = format == kDGFormatCMYK8 || format == kDGFormatCMYK16 || format == kDGFormatI8
        || format == kDGFormatI16;
    if (converted)
        *converted = other;
    if (!other)
        return format;
    return DGBitsPerComponentsPtr[format] == 16 ? kDGFormatRGBA16 : kDGFormatARGB8;
}

bool renderNeedsConversion(const DGDescription& description, bool converted)
{
    return description.colorRenderingIntent() != 0 || converted || description.blackPointCompensation();
}

// Row i exchanged with row height - 1 - i, working out from the middle.
void renderReverseRows(uint8_t* bytes, uint64_t rowBytes, uint64_t height)
{
    if (!bytes || height < 2)
        return;
    std::vector<uint8_t> scratch(rowBytes);
    for (uint64_t i = 0, j = height - 1; i < j; ++i, --j) {
        uint8_t* a = bytes + i * rowBytes;
        uint8_t* b = bytes + j * rowBytes;
        std::memcpy(scratch.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch.data(), rowBytes);
    }
}

} // namespace

fnd::Ref<DGRenderFactory> DGRenderFactory::sharedInstance()
{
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

void DGRenderFactory::shutdown(XTCache*) { shutdown(); }

void DGRenderFactory::setRenderObserver(RenderObserver observer)
{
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
        std::lock_guard held(hooksLock_);
        observer = observer_;
    }
    if (observer)
        observer(event, request, page, priority);
}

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
    services_.store(services, std::memory_order_release);
}

DGEngineServices* DGRenderFactory::engineServices() const noexcept
{
    DGEngineServices* services = services_.load(std::memory_order_acquire);
    return services ? services : DGInstalledEngineServices();
}

bool DGRenderFactory::isRenderThread() const
{
    fnd::Ref<XTThread> background = fulfillmentThread();
    fnd::Ref<XTThread> interactive = userInteractionFulfillmentThread();
    return (background && background->isCurrentThread()) || (interactive && interactive->isCurrentThread());
}

bool DGRenderFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGEngineServices* engine = engineServices();
    if (!request || !intoPageRef || !engine || engine->isShuttingDown() || !canHandleRequest(request))
        return false;
    fnd::Ref<XTThread> current = XTThread::currentThread();
    if (current && !isRenderThread()) {
        fnd::Ref<XTThread> target = fulfillmentThread();
        uint32_t priority = kXTDefaultMessagePriority;
        if (request->isUserInteractionTask()) {
            priority = kXTCacheUserInteractionPriority;
            target = userInteractionFulfillmentThread();
        } else if (request->isBackgroundTask()) {
            priority = kXTCacheBackgroundPriority;
        }
        if (target && target->isRunning()) {
            auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), renderTask(), priority);
            // What the render thread achieved: the page is ready only after a render that succeeded.
            const bool rendered
                = dgfactories::sendReadToThread(std::move(message), *current, target, request, intoPageRef, kRenderRequestKey);
            return rendered && !request->isAborted();
        }
    }
    return renderRequest(request, intoPageRef);
}

void DGRenderFactory::renderHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    fnd::Ref<XTCacheRequest> request;
    fnd::Ref<XTCachePageRef> pageRef;
    if (dgfactories::readMessagePayload(*message, &request, &pageRef, kRenderRequestKey)) {
        XTCachePage* page = pageRef->page();
        notify(DGRenderEvent::Handles, request.get(), page, message->priority());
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
    if (!background)
        return;
    auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), rebuildContextTask());
    background->postMessage(message);
}

bool DGRenderFactory::waitForSession(XTCachePage& page, XTCacheMemory& memory, XTCacheRequest* request)
{
    DGRenderSessionGate gate;
    {
        std::lock_guard held(hooksLock_);
        gate = gate_;
    }
    if (!gate.isRendering || !gate.waitUntilNotRendering || !gate.isRendering())
        return false;
    // The focus goes before the page lock and comes back after it, so that
    // nobody who locks the page meanwhile waits for a focus held here.
    memory.unlockFocusForPage(&page);
    page.unlock();
    notify(DGRenderEvent::WaitsForSession, request, &page);
    gate.waitUntilNotRendering();
    page.lock();
    memory.lockFocusForUpdate();
    return true;
}

bool DGRenderFactory::renderRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGImageRenderRequest* render = imageRenderRequest(request);
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    if (!render || !page)
        return false;
    const bool coordinate = userInteractionFulfillmentThread() != nullptr;
    fnd::Ref<XTThread> background = fulfillmentThread();
    const bool onBackground = background && background->isCurrentThread();
    dgfactories::FactoryCoordination::Fill fill(coordination_, coordinate, onBackground, *page, render->key(),
        [&] { notify(DGRenderEvent::WaitsForBackgroundRender, request, page); });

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
    const int format = renderContextFormat(page.format(), &converted);
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpaceIsRAW(isRAW);
    fnd::Ref<DGColorSpace> output = description && renderNeedsConversion(*description, converted)
        ? DGColorSpace::newWorkingColorSpaceIsRAW(false)
        : page.colorSpace();
    return DGContextMgr::newBitmapContextCached(
        true, format, working.get(), output.get(), request.isAccelerated());
}

bool DGRenderFactory::renderIntoPage(
    DGImageRenderRequest& render, XTCacheRequest* request, DGImageCachePage& page, bool onBackground)
{
    auto* description = dynamic_cast<DGDescription*>(render.renderDescription());
    DGImageRequest* master = render.masterImageRequest();
    DGEngineServices* engine = engineServices();
    if (!description || !master || !engine)
        return false;
    const int32_t quality = render.scaleQuality();
    auto* tile = request != &render ? dynamic_cast<DGTileRequest*>(request) : nullptr;
    master->setIsBackgroundTask(render.isBackgroundTask());
    master->setIsPurgable(render.isPurgable());
    master->setIsSynchronous(true);

    // The master and its size.
    DGSize_st masterSize = master->size();
    if (render.masterImageSize().width && render.masterImageSize().height)
        masterSize = render.masterImageSize();
    auto proxyKey = fnd::dynamicRefCast<DGProxyKey>(master->key());
    const bool includesGeometry = proxyKey && proxyKey->includesGeometry();
    bool isRAW = false;
    if (auto* raw = dynamic_cast<DGRAWProxyProtocol*>(master)) {
        isRAW = raw->isRAW();
        masterSize = raw->originalMasterSize();
    }
    fnd::Ref<DGImage> masterImage = engine->imageForRequest(fnd::Ref<DGImageRequest>::retain(master));
    if (!masterImage || !masterSize.width || !masterSize.height)
        return false;

    // The region of the master this page needs.
    const DGSize_st requested = render.size();
    const DGSize_st processed = description->processedSizeFromMasterSize(masterSize);
    DGRect_st roi = tile ? tile->roi() : render.roi();
    if (!(processed == requested) && requested.width && requested.height)
        roi = DGRectScale(roi, DGFloat(processed.width) / DGFloat(requested.width),
            DGFloat(processed.height) / DGFloat(requested.height));
    DGRect_st masterROI = description->sourceRectForDestinationRect(roi, masterSize);
    const DGRect_st masterFrame = DGMakeRect(0, 0, masterSize.width, masterSize.height);
    if (!(masterROI == roi) && (!DGRectIsEmpty(masterROI) || !DGRectIsEmpty(roi))
        && !DGContainsRect(masterROI, masterFrame))
        masterROI = DGRectClampRect(masterROI, masterFrame);
    const DGSize_st masterImageSize = masterImage->size();
    if (!(masterImageSize == masterSize))
        masterROI = DGRectScale(masterROI, DGFloat(masterImageSize.width) / DGFloat(masterSize.width),
            DGFloat(masterImageSize.height) / DGFloat(masterSize.height));
    render.setMasterROI(masterROI);

    DGSize_st proxySize = masterSize;
    if (quality == 0)
        proxySize = description->proxySizeForViewSize(requested, masterSize);
    const DGSize_st inputSize = includesGeometry ? DGSizeRotate(requested, description->rotation()) : proxySize;

    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!memory)
        return false;
    memory->lockFocusForUpdate();
    bool success = false;
    uint8_t* bytes = memory->bytes();
    if (bytes) {
        // The input image at the size the pipeline takes.
        fnd::Ref<DGColorSpace> inputSpace = masterImage->colorSpace();
        fnd::Ref<ci::Image> input;
        if (masterImage->format() == kDGFormatI8 || masterImage->format() == kDGFormatI16) {
            fnd::Ref<DGImage> streamed
                = DGImage::imageWithCGImage(masterImage->newStreamingCGImage(), masterImage->rotation());
            input = streamed ? streamed->CIImageOfSize(inputSize) : nullptr;
        } else {
            input = masterImage->size() == inputSize ? masterImage->CIImage() : masterImage->CIImageOfSize(inputSize);
        }

        bool converted = false;
        const int ctxFormat = renderContextFormat(render.format(), &converted);
        fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpaceIsRAW(false);
        const bool needsConversion = renderNeedsConversion(*description, converted);
        fnd::Ref<DGColorSpace> output = needsConversion ? working : page.colorSpace();

        fnd::Ref<ci::Image> image;
        if (input) {
            DGPipelineArguments args;
            args.image = input;
            args.format = masterImage->format();
            args.masterSize = masterSize;
            args.proxySize = proxySize;
            args.inputColorSpace = inputSpace.get();
            args.workingColorSpace = working.get();
            args.outputColorSpace = output.get();
            args.rawDictionary = render.rawDictionary();
            args.applyGeometryToMaster = !includesGeometry;
            args.acceleratedHistogram = render.isAccelerated();
            image = DGDescriptionProcessImage(*description, args);
        }
        if (image && quality == 1)
            image = DGImage::CIImageScaled(image, requested, true);
        if (image) {
            // Core Image rows go up, page rows down: mirror now, reverse the rows after.
            const double h = image->extent().size.height;
            image = image->imageByApplyingTransform(fnd::AffineRecord { 1, 0, 0, -1, 0, h });
        }
        const DGRect_st pageROI = page.roi();
        const uint64_t rowBytes = page.bpr();
        const uint64_t pageHeight = pageROI.size.height;
        const uint64_t ctxRowBytes = converted ? bytesPerRowForRectAndFormat(pageROI, ctxFormat) : rowBytes;
        fnd::Ref<DGImage> wrapped = image
            ? DGImage::imageWithCIImage(image, masterImage->format(), output.get(), masterImage->rotation())
            : nullptr;
        if (wrapped) {
            const DGRect_st rect = DGIntersectionRect(wrapped->extent(), pageROI);
            fnd::Ref<DGContext> context = newContextForPage(page, render, isRAW);
            // Nothing is drawn yet; with the focus given up the bytes may have
            // moved or gone, and the page may have been given other backing.
            if (onBackground && waitForSession(page, *memory, request))
                bytes = page.backing() == memory ? memory->bytes() : nullptr;
            memory->setMemoryLength(uint32_t(rowBytes * pageHeight));
            std::vector<uint8_t> temporary;
            uint8_t* buffer = bytes;
            if (needsConversion && ctxRowBytes > rowBytes) {
                temporary.assign(ctxRowBytes * pageHeight, 0);
                buffer = temporary.data();
            }
            const DGRect_st from = DGMakeRect(rect.origin.x, rect.origin.y, pageROI.size.width, pageHeight);
            bool drawn = bytes && context && context->renderImage(wrapped.get(), buffer, ctxRowBytes, from);
            context = nullptr;
            if (drawn && needsConversion) {
                DGImageData destination = page.imageData();
                DGImageData source = destination;
                source.buffer = buffer;
                source.rowBytes = uint32_t(ctxRowBytes);
                source.format = ctxFormat;
                fnd::Ref<DGRenderIntentColorSpace> target
                    = DGRenderIntentColorSpace::initWithColorSpace(page.colorSpace().get());
                if (target) {
                    target->setIntent(description->colorRenderingIntent());
                    target->setBlackPointCompensation(description->blackPointCompensation());
                }
                drawn = target && DGConvertColorSpaceImageData(&source, &destination, output.get(), target.get()) != 0;
            }
            if (drawn) {
                renderReverseRows(bytes, rowBytes, pageHeight);
                success = memory->verifyMemoryLength(uint32_t(rowBytes * pageHeight));
            }
            if (!success) {
                memory->setMemoryLength(0);
                fnd::log("Render factory: the render of %@ into its page failed", render.description());
            }
        }
    }
    memory->unlockFocusForPage(&page);
    if (success) {
        page.setIsReady(true);
        page.setIsModified(true);
    }
    return success;
}
