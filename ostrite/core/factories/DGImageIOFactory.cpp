// The file-read factory: fulfilment entry, thread co-ordination, whole and
// band reads of decoded images, and thumbnails.

#include "ostrite/core/factories/DGImageIOFactory.hpp"

#include "cg/AccessSession.hpp"
#include "cg/ColorSpace.hpp"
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
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/io/DGEngineErrors.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImageJPEGCachePage.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGEmptyImageRequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

FND_DEFINE_CLASS(DGImageIOFactory)

namespace {


uint32_t ioReadTask()
{
    DGInitializeMessages();
    return kDG_ImageIOReadTask;
}

fnd::Value ioNumber(bool value) { return fnd::Value(value); }

// A mutable copy of the request's options with `changes` applied (nil removes).
fnd::Ref<fnd::Dictionary> ioOptionsWith(DGImageIORequest& request,
    std::initializer_list<std::pair<std::string_view, fnd::Value>> changes)
{
    fnd::Dictionary* base = request.imageSourceOptions();
    fnd::Ref<fnd::Dictionary> options
        = base ? fnd::dynamicRefCast<fnd::Dictionary>(base->mutableCopy()) : fnd::Dictionary::createMutable();
    if (!options)
        options = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : changes) {
        if (value.isNil())
            options->removeObjectForKey(fnd::Value(fnd::String(key)));
        else
            options->setObject(value, fnd::Value(fnd::String(key)));
    }
    return options;
}

DGSize_st ioImageSize(const cg::Image* image)
{
    return image ? DGSize_st { uint64_t(image->width()), uint64_t(image->height()) } : DGSize_st {};
}

// Puts a thumbnail into the page: drawn (scaled) into the page's region when
// the sizes differ and the formats agree, else set as the page's bytes. A
// JPEG page always takes the image through its encoder.
// The largest rectangle of `image`'s aspect ratio inside `area`, centred in it.
DGRect_st ioFittedRect(DGSize_st image, DGRect_st area)
{
    if (image.width == 0 || image.height == 0 || area.size.width == 0 || area.size.height == 0)
        return area;
    const double scale = std::min(double(area.size.width) / double(image.width),
        double(area.size.height) / double(image.height));
    const uint64_t w = std::clamp<uint64_t>(uint64_t(std::llround(double(image.width) * scale)), 1, area.size.width);
    const uint64_t h = std::clamp<uint64_t>(uint64_t(std::llround(double(image.height) * scale)), 1, area.size.height);
    return DGMakeRect(area.origin.x + int64_t((area.size.width - w) / 2), area.origin.y + int64_t((area.size.height - h) / 2),
        w, h);
}

// The thumbnail into the page: fitted inside the page with its aspect ratio
// kept, centred, the rest of a pixel page transparent; a page of the
// thumbnail's size takes its bytes as they are.
bool ioPutThumbnail(DGImageCachePage& page, DGImageIORequest& request, fnd::Ref<cg::Image> thumbnail)
{
    const DGSize_st size = ioImageSize(thumbnail.get());
    const bool compressed = page.isCompressedPage();
    if (compressed || !(size == page.size())) {
        auto provider = DGCGImageProvider::createWithCGImage(thumbnail, request.rotation());
        auto image = provider ? DGImage::createWithImageProvider(provider) : nullptr;
        if (!image)
            return false;
        const DGRect_st roi = page.roi();
        const DGRect_st fitted = compressed ? roi : ioFittedRect(image->extent().size, roi);
        if (!(fitted.size == roi.size)) {
            fnd::Ref<XTCacheMemory> memory = page.backing();
            if (!memory || !memory->bytes())
                return false;
            std::memset(memory->bytes(), 0, std::min<uint64_t>(memory->capacity(), uint64_t(page.bpr()) * roi.size.height));
        }
        return page.copyImage(*image, fitted);
    }
    return page.setBytesFromCGImage(thumbnail.get());
}

} // namespace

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

void DGImageIOFactory::shutdown(XTCache*) { shutdown(); }

void DGImageIOFactory::setReadObserver(ReadObserver observer)
{
    std::lock_guard held(observerLock_);
    observer_ = std::move(observer);
}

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

DGImageIORequest* DGImageIOFactory::imageIORequest(XTCacheRequest* request)
{
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return dynamic_cast<DGImageIORequest*>(tile->parentRequest());
    return dynamic_cast<DGImageIORequest*>(request);
}

bool DGImageIOFactory::canHandleRequest(XTCacheRequest* request) { return imageIORequest(request) != nullptr; }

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

bool DGImageIOFactory::hasFailed(DGImageIORequest& request)
{
    return request.isAborted() && request.error();
}

bool DGImageIOFactory::isFactoryThread() const
{
    fnd::Ref<XTThread> background = fulfillmentThread();
    fnd::Ref<XTThread> interactive = userInteractionFulfillmentThread();
    return (background && background->isCurrentThread()) || (interactive && interactive->isCurrentThread());
}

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

    fnd::Ref<XTThread> current = XTThread::currentThread();
    if (current && !isFactoryThread()) {
        fnd::Ref<XTThread> target = fulfillmentThread();
        uint32_t priority = kXTDefaultMessagePriority;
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

void DGImageIOFactory::readHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    fnd::Ref<XTCacheRequest> request;
    fnd::Ref<XTCachePageRef> pageRef;
    if (dgfactories::readMessagePayload(*message, &request, &pageRef)) {
        XTCachePage* page = pageRef->page();
        if (!page->isReady()) {
            XTCachePageGuard held(*page);
            readRequest(request.get(), pageRef.get());
        }
    }
    if (fnd::Ref<XTMessage> reply = message->newReply())
        reply->sendReply();
}

bool DGImageIOFactory::dispatchRead(XTCacheRequest* request, DGImageIORequest* fileRequest, XTCachePage* page)
{
    auto* tile = request != fileRequest ? dynamic_cast<DGTileRequest*>(request) : nullptr;
    auto* thumbnail = dynamic_cast<DGImageIOThumbnailRequest*>(fileRequest);
    const bool exactThumbnail = thumbnail && fileRequest->isMemberOfClass(DGImageIOThumbnailRequest::staticClass());
    if (auto* jpegPage = dynamic_cast<DGImageJPEGCachePage*>(page))
        return exactThumbnail ? fulfillThumbnailRequest(thumbnail, jpegPage) : fulfillImageRequestAsJPEGData(fileRequest, jpegPage);
    if (auto* imagePage = dynamic_cast<DGImageCachePage*>(page))
        return exactThumbnail ? fulfillThumbnailRequest(thumbnail, imagePage) : fulfillImageRequest(fileRequest, imagePage, tile);
    return false;
}

void DGImageIOFactory::beginReadOf(DGImageIORequest* request, XTCachePage* page)
{
    std::unique_lock held(readingLock_);
    while (reading_.count(request) != 0) {
        // The other read may need this page among its tiles: wait with it unlocked.
        held.unlock();
        page->unlock();
        {
            std::unique_lock waiting(readingLock_);
            readingDone_.wait(waiting, [&] { return reading_.count(request) == 0; });
        }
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
    readingDone_.notify_all();
}

bool DGImageIOFactory::readRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGImageIORequest* fileRequest = imageIORequest(request);
    XTCachePage* page = intoPageRef ? intoPageRef->page() : nullptr;
    if (!fileRequest || !page || hasFailed(*fileRequest))
        return false;
    const bool coordinate = userInteractionFulfillmentThread() != nullptr;
    fnd::Ref<XTThread> background = fulfillmentThread();
    const bool onBackground = background && background->isCurrentThread();
    dgfactories::FactoryCoordination::Fill fill(coordination_, coordinate, onBackground, *page, fileRequest->key(),
        [&] { notify(DGImageIOReadEvent::WaitsForBackgroundRead, request); });

    // Reads of one request share its image source: one at a time. A read that
    // waited finds its page filled, or the request failed, by the other.
    beginReadOf(fileRequest, page);
    bool result = page->isReady();
    const bool read = !result && !hasFailed(*fileRequest);
    if (read)
        notify(DGImageIOReadEvent::Begins, request);
    if (read)
        result = dispatchRead(request, fileRequest, page);
    endReadOf(fileRequest);
    if (read)
        notify(DGImageIOReadEvent::Ends, request);

    return result;
}

// Band reads.

bool DGImageIOFactory::readImageSource(
    DGImageSourceData* data, DGTileConsumer* band, size_t count, const DGReadFunctions* functions)
{
    return DGReadImageSourceBand(data, band, count, functions);
}

void DGImageIOFactory::cleanUpTilesAfterError(DGImageSourceData* data, DGTileConsumer* consumers, size_t count)
{
    DGCleanUpTilesAfterError(data, consumers, count);
}

void DGImageIOFactory::postProcessImageSource(DGImageSourceData* data, DGTileConsumer* band, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        DGTileConsumer& consumer = band[i];
        if (!consumer.pageRef)
            continue;
        XTCachePage* page = consumer.pageRef->page();
        fnd::Ref<XTCacheMemory> backing = page->backing();
        if (backing && !backing->verifyMemoryLength(consumer.bytesWritten))
            backing->setMemoryLength(consumer.bytesWritten);
        page->setIsReady(true);
        page->setIsModified(true);
        page->setIsRequested(false);
        auto* imagePage = dynamic_cast<DGImageCachePage*>(page);
        fnd::Ref<DGColorSpace> pageSpace = imagePage ? imagePage->colorSpace() : nullptr;
        if (imagePage && !data->noColorConversion && data->fileColorSpace && pageSpace
            && !pageSpace->isEqualToColorSpace(data->fileColorSpace)) {
            DGImageData pixels = imagePage->imageData();
            DGImageData source = pixels;
            if (data->source.format == kDGFormatCMYK8 || data->source.format == kDGFormatCMYK16)
                source.format = data->source.format;
            DGConvertColorSpaceImageData(&source, &pixels, data->fileColorSpace, pageSpace.get());
        }
        if (backing)
            backing->unlockFocusForPage(page);
        if (consumer.unlockPage)
            page->unlock();
        consumer.pageRef = nullptr;
    }
}

fnd::Ref<DGColorSpace> DGImageIOFactory::fileColorSpaceForCGImage(const cg::Image* image, DGImageIORequest* request)
{
    if (request && request->fileColorSpace())
        return fnd::Ref<DGColorSpace>::retain(request->fileColorSpace());
    fnd::Ref<DGColorSpace> space;
    if (request && request->isRAWImageSourceType() && request->extendRAW())
        space = DGColorSpace::newGenericHDRColorSpace();
    else if (image && image->colorSpace()) {
        const fnd::String name = DGColorSpace::colorSpaceNameForRef(image->colorSpace().get());
        space = DGColorSpace::isStandardColorSpaceName(name) ? DGColorSpace::newColorSpaceWithName(name)
                                                            : DGColorSpace::newColorSpaceWithColorSpaceRef(image->colorSpace());
    }
    if (!space && image) {
        const int format = DGFormatFromCGImage(image);
        const int model = format > kDGFormatNil && format < kDGFormatCount ? DGFormatColorModelsPtr[format] : -1;
        if (model == 0)
            space = DGColorSpace::newGenericGrayColorSpace();
        else if (model == 2)
            space = DGColorSpace::newCMYKColorSpace();
        else if (model == 1)
            space = DGColorSpace::newsRGBColorSpace();
    }
    return space ? space : DGColorSpace::newsRGBColorSpace();
}

namespace {

// Gives up a read: the request aborted with an error, the page not ready and empty.
bool ioFailRead(DGImageIORequest& request, DGImageCachePage& page)
{
    if (!request.error())
        request.setError(fnd::Ref<XTError>::retain(DGErrorCreatingCGImage()));
    request.setIsAborted(true);
    if (fnd::Ref<XTCacheMemory> backing = page.backing())
        backing->setMemoryLength(0);
    page.setIsReady(false);
    return false;
}

// The leading consumers of a band: those on the first one's row.
size_t ioConsumersInBand(const DGTileConsumer* consumers, size_t count)
{
    size_t n = 0;
    while (n < count && consumers[n].roi.origin.y == consumers[0].roi.origin.y)
        ++n;
    return n;
}

} // namespace

bool DGImageIOFactory::fulfillImageRequest(DGImageIORequest* request, DGImageCachePage* lockedPage, DGTileRequest* tile)
{
    if (!request || !lockedPage)
        return false;
    const DGSize_st size = request->size();
    iio::ImageSource* source = request->CGImageSource();
    cg::Image* image = request->CGImage();
    std::unique_ptr<cg::AccessSession> session = image ? request->CGAccessSession() : nullptr;
    DGImageSourceData data;
    data.isJPEG = source && source->type() == iio::kUTTypeJPEG;
    if (!image || !session || !(ioImageSize(image) == size)) {
        session.reset();
        request->closeImageSource();
        return ioFailRead(*request, *lockedPage);
    }

    const int pageFormat = request->format();
    data.source.size = size;
    data.source.rowBytes = uint32_t(image->bytesPerRow());
    data.source.format = DGFormatFromCGImage(image);
    data.source.byteOrder = DGByteOrderFromCGImage(image) ? 1 : 0;
    std::vector<double> decodeCopy;
    if (const double* decode = image->decode()) {
        const uint32_t components = data.source.format > kDGFormatNil && data.source.format < kDGFormatCount
            ? std::max<uint32_t>(DGComponentCountsPtr[data.source.format], 1)
            : 1;
        decodeCopy.assign(decode, decode + 2 * components);
        data.source.decodeArray = decodeCopy.data();
    }
    fnd::Ref<DGColorSpace> fileSpace = fileColorSpaceForCGImage(image, request);
    data.colorModel = fileSpace ? int32_t(fileSpace->model()) : 1;
    DGColourWorld* world = nullptr;
    if (data.source.format == kDGFormatCMYK16) {
        if (data.colorModel != 2) {
            fileSpace = DGColorSpace::newCMYKColorSpace();
            data.colorModel = 2;
        }
        fnd::Ref<DGColorSpace> pageSpace = lockedPage->colorSpace();
        if (!pageSpace)
            pageSpace = DGColorSpace::newsRGBColorSpace();
        world = DGColourWorldForColourSpaces(fileSpace.get(), pageSpace.get());
        data.noColorConversion = true;
    } else if (data.source.format == kDGFormatI1 || data.source.format == kDGFormatI8
        || data.source.format == kDGFormatI16) {
        data.noColorConversion = true;
    }
    data.fileColorSpace = fileSpace.get();
    data.colourWorld = world;
    data.session = session.get();

    const auto finish = [&](bool result) {
        DGDestroyColourWorld(world); // null when none was made
        world = nullptr;
        session.reset();
        request->closeImageSource();
        if (!result)
            return ioFailRead(*request, *lockedPage);
        lockedPage->setIsReady(true);
        return true;
    };

    const DGReadFunctions* functions = DGGetReadFunctions(data.source.format, pageFormat);
    if (!functions)
        return finish(false); // nothing would be written: the page must not look filled

    DGRect_st area = DGMakeRect(0, 0, size.width, size.height);
    uint64_t rowsToRead = size.height;
    session->rewind();
    const bool bandOnly = tile && std::max(size.width, size.height) > DGReadAllAtOnceMaxSize.load();
    if (bandOnly) {
        const DGRect_st tileArea = tile->roi();
        area = DGMakeRect(0, uint64_t(tileArea.origin.y), size.width, tileArea.size.height);
        rowsToRead = tileArea.size.height;
    }
    std::vector<DGTileConsumer> consumers = tile
        ? request->tileConsumersForImageArea(area, tile, lockedPage, functions->prepareTile, &data)
        : request->tileConsumerForLockedPage(lockedPage, functions->prepareTile, &data);
    if (consumers.empty())
        return finish(false);
    data.rowsToSkip = uint32_t(consumers.front().roi.origin.y);
    bool result = true;
    if (functions->allocTempBuffer)
        result = functions->allocTempBuffer(&data, &consumers.front(), &data.tempRow);

    size_t bandStart = 0;
    uint64_t rowsRead = 0;
    while (result && rowsRead < rowsToRead && bandStart < consumers.size()) {
        DGTileConsumer* band = consumers.data() + bandStart;
        const size_t inBand = ioConsumersInBand(band, consumers.size() - bandStart);
        data.tileSize = { band->roi.size.width, band->roi.size.height };
        data.gridSize = { inBand, 1 };
        if (!readImageSource(&data, band, consumers.size() - bandStart, functions)) {
            result = false;
            break;
        }
        postProcessImageSource(&data, band, inBand);
        data.rowsToSkip = 0;
        rowsRead += band->roi.size.height;
        bandStart += inBand;
    }
    if (!result || bandStart < consumers.size())
        cleanUpTilesAfterError(&data, consumers.data() + std::min(bandStart, consumers.size()),
            consumers.size() - std::min(bandStart, consumers.size()));
    if (functions->freeTempBuffer)
        functions->freeTempBuffer(&data.tempRow);
    // The locked page must have been among the pages written.
    if (result && !lockedPage->isReady())
        result = false;
    return finish(result);
}

// Thumbnails.

bool DGEmbeddedJPEGRangeInFile(const fnd::String& jpegThumbnail, const fnd::String& path, uint64_t* offset,
    uint64_t* length)
{
    const DGSize_st range = DGSizeFromString(jpegThumbnail);
    if (range.width == 0 || range.height <= 2)
        return false;
    std::FILE* file = std::fopen(std::string(path.utf8()).c_str(), "rb");
    if (!file)
        return false;
    bool valid = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        const uint64_t fileSize = end < 0 ? 0 : uint64_t(end);
        if (range.width < fileSize && range.height <= fileSize - range.width
            && std::fseek(file, long(range.width), SEEK_SET) == 0) {
            unsigned char marker[2] = { 0, 0 };
            valid = std::fread(marker, 1, 2, file) == 2 && marker[0] == 0xFF && marker[1] == 0xD8;
        }
    }
    std::fclose(file);
    if (valid) {
        *offset = range.width;
        *length = range.height;
    }
    return valid;
}

bool DGImageIOFactory::thumbnailFromImageIO(DGImageIOThumbnailRequest* request, DGImageCachePage* page, bool fromImage)
{
    iio::ImageSource* source = request->CGImageSource();
    if (!source)
        return false;
    const DGSize_st requested = request->size();
    const uint64_t longer = std::max(requested.width, requested.height);
    fnd::Ref<fnd::Dictionary> options = fromImage
        ? ioOptionsWith(*request,
            { { iio::kCGImageSourceCreateThumbnailFromImageAlways, ioNumber(true) },
                { iio::kCGImageSourceShouldPreferRGB32, ioNumber(false) },
                { iio::kCGImageSourceShouldCache, ioNumber(false) },
                { iio::kCGImageSourceThumbnailMaxPixelSize, fnd::Value(int64_t(std::min<uint64_t>(longer, 1024))) } })
        : ioOptionsWith(*request,
            { { iio::kCGImageSourceThumbnailMaxPixelSize, fnd::Value(int64_t(longer)) },
                { iio::kCGImageSourceShouldCache, ioNumber(false) } });
    fnd::Ref<cg::Image> thumbnail = source->createThumbnailAtIndex(0, fnd::Value(options));
    if (thumbnail)
        thumbnail = DGEnableRGB8AlphaChannel(thumbnail, source, true);
    if (!thumbnail || thumbnail->width() == 0 || thumbnail->height() == 0)
        return false;
    if (fromImage) {
        if (!page->isCompressedPage() && ioImageSize(thumbnail.get()) == page->size()
            && DGFormatFromCGImage(thumbnail.get()) == page->format())
            return page->setBytesFromCGImage(thumbnail.get());
        return ioPutThumbnail(*page, *request, thumbnail);
    }
    if (DGCompareSizes(requested, ioImageSize(thumbnail.get())) == 1 && !request->allowSmallerSize())
        return false;
    // A thumbnail whose orientation disagrees with the file's is brought to the file's ratio.
    double ratio = 0;
    if (fnd::Dictionary* properties = request->imageProperties()) {
        const double width = properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelWidth)).doubleValue();
        const double height = properties->objectForKey(fnd::String(iio::kCGImagePropertyPixelHeight)).doubleValue();
        const bool fileLandscape = width > height;
        const bool thumbLandscape = thumbnail->height() < thumbnail->width();
        if (fileLandscape != thumbLandscape)
            ratio = width != 0 ? height / width : 0;
        else
            ratio = height != 0 ? width / height : 0;
    }
    if (ratio > 0) {
        fnd::Ref<cg::Image> fitted = cgImageOfAspectRatioFromImage(thumbnail, ratio);
        if (fitted)
            thumbnail = fitted;
    }
    return ioPutThumbnail(*page, *request, thumbnail);
}

namespace {

// The file's bytes [offset, offset + length) read into `destination`; false on a short read.
bool ioReadFileRange(const fnd::String& path, uint64_t offset, uint64_t length, uint8_t* destination)
{
    std::FILE* file = std::fopen(std::string(path.utf8()).c_str(), "rb");
    if (!file)
        return false;
    const bool complete = offset <= uint64_t(LONG_MAX) && std::fseek(file, long(offset), SEEK_SET) == 0
        && std::fread(destination, 1, length, file) == length;
    std::fclose(file);
    return complete;
}

cg::ColorRenderingIntent ioRequestIntent(DGImageIORequest& request)
{
    fnd::Ref<DGColorSpace> space = request.colorSpace();
    return cg::ColorRenderingIntent(space ? space->intent() : cg::kCGRenderingIntentDefault);
}

// The embedded JPEG's byte range from the "{Raw}" properties, checked against the file.
bool ioEmbeddedJPEGRange(DGImageIOThumbnailRequest& request, uint64_t* offset, uint64_t* length)
{
    fnd::Ref<fnd::Dictionary> options = ioOptionsWith(request,
        { { iio::kCGImageSourceShouldExtendRaw, ioNumber(true) }, { iio::kCGImageSourceShouldCache, ioNumber(false) } });
    fnd::Value properties = request.CGImageSource()->copyPropertiesAtIndex(0, fnd::Value(options));
    auto dictionary = properties.as<fnd::Dictionary>();
    auto raw = dictionary ? dictionary->objectForKey(fnd::String(iio::kCGImagePropertyRawDictionary)).as<fnd::Dictionary>()
                          : nullptr;
    fnd::Value text = raw ? raw->objectForKey(fnd::String(iio::kCGImagePropertyRawJPEGThumbnail)) : fnd::Value();
    return text.isString() && DGEmbeddedJPEGRangeInFile(text.stringValue(), request.path(), offset, length);
}

// The embedded JPEG copied byte for byte into a JPEG page; the page is
// re-keyed to the JPEG's size when it differs. Bytes that do not decode are
// not kept.
bool ioCopyEmbeddedJPEG(DGImageIOThumbnailRequest& request, DGImageJPEGCachePage& page, uint64_t offset, uint64_t length)
{
    if (length > UINT32_MAX)
        return false;
    page.setRequiredBackingSize(uint32_t(length));
    fnd::Ref<XTCacheMemory> backing = page.backing();
    if (!backing)
        return false;
    backing->lockFocusForUpdate();
    fnd::Ref<cg::Image> decoded;
    uint8_t* bytes = backing->bytes();
    if (bytes && length <= backing->capacity() && ioReadFileRange(request.path(), offset, length, bytes)) {
        backing->setMemoryLength(uint32_t(length));
        decoded = CGImageWithJPEGData(bytes, size_t(length), ioRequestIntent(request));
    }
    if (!decoded)
        backing->setMemoryLength(0);
    page.setIsModified(true);
    backing->unlockFocusForPage(&page);
    if (!decoded)
        return false;
    const DGSize_st size = ioImageSize(decoded.get());
    if (!(size == page.size())) {
        fnd::Ref<DGImageKey> key = page.imageKey();
        fnd::Ref<DGImageKey> resized = key ? key->newKeyWithSize(size, size, key->rotation(), key->format()) : nullptr;
        if (!resized)
            return false;
        page.setKey(resized);
        request.setKey(resized);
    }
    return true;
}

} // namespace

bool DGImageIOFactory::embeddedJPEGThumbnail(DGImageIOThumbnailRequest* request, DGImageCachePage* page)
{
    uint64_t offset = 0, length = 0;
    if (!ioEmbeddedJPEGRange(*request, &offset, &length))
        return false;
    if (auto* jpegPage = dynamic_cast<DGImageJPEGCachePage*>(page))
        return ioCopyEmbeddedJPEG(*request, *jpegPage, offset, length);
    // A pixel page (no JPEG page could be made) gets the JPEG decoded.
    std::vector<uint8_t> bytes(length);
    if (!ioReadFileRange(request->path(), offset, length, bytes.data()))
        return false;
    fnd::Ref<cg::Image> decoded = CGImageWithJPEGData(bytes.data(), bytes.size(), ioRequestIntent(*request));
    return decoded && ioPutThumbnail(*page, *request, DGEnableRGB8AlphaChannel(decoded, nullptr, true));
}

bool DGImageIOFactory::fulfillImageRequestAsJPEGData(DGImageIORequest* request, DGImageJPEGCachePage* page)
{
    if (!request || !page)
        return false;
    const fnd::String path = request->path();
    std::error_code error;
    const uintmax_t fileSize = std::filesystem::file_size(std::string(path.utf8()), error);
    bool result = false;
    if (!error && fileSize > 2 && fileSize <= UINT32_MAX) {
        page->setRequiredBackingSize(uint32_t(fileSize));
        if (fnd::Ref<XTCacheMemory> backing = page->backing()) {
            backing->lockFocusForUpdate();
            uint8_t* bytes = backing->bytes();
            // Only a JPEG stream may stand as the page's bytes.
            result = bytes && fileSize <= backing->capacity() && ioReadFileRange(path, 0, fileSize, bytes)
                && bytes[0] == 0xFF && bytes[1] == 0xD8;
            backing->setMemoryLength(result ? uint32_t(fileSize) : 0);
            page->setIsModified(true);
            backing->unlockFocusForPage(page);
        }
    }
    request->closeImageSource();
    page->setIsRequested(false);
    page->setIsReady(result);
    if (!result && !request->error())
        request->setError(fnd::Ref<XTError>::retain(DGErrorCreatingCGImage()));
    return result;
}

bool DGImageIOFactory::fulfillThumbnailRequest(DGImageIOThumbnailRequest* request, DGImageCachePage* page)
{
    if (!request || !page || !request->CGImageSource())
        return false;
    bool result = false;
    if (request->keepJPEGCompressed() && request->useEmbeddedJPEG() && request->file())
        result = embeddedJPEGThumbnail(request, page);
    if (!result && request->useEmbeddedJPEG())
        result = thumbnailFromImageIO(request, page, false);
    if (!result && !request->embeddedJPEGOnly())
        result = thumbnailFromImageIO(request, page, true);
    request->closeImageSource();
    page->setIsInterpolated(true);
    page->setIsRequested(false);
    if (!result) {
        if (fnd::Ref<XTCacheMemory> backing = page->backing())
            backing->setMemoryLength(0);
        if (!request->error())
            request->setError(fnd::Ref<XTError>::retain(DGErrorCreatingCGImage()));
    }
    page->setIsReady(result);
    return result;
}

// The empty-image factory.

FND_DEFINE_CLASS(DGEmptyImageFactory)

fnd::Ref<DGEmptyImageFactory> DGEmptyImageFactory::create()
{
    return fnd::Ref<DGEmptyImageFactory>::adopt(new DGEmptyImageFactory());
}

bool DGEmptyImageFactory::canHandleRequest(XTCacheRequest* request)
{
    return dynamic_cast<DGEmptyImageRequest*>(request) != nullptr;
}

fnd::Ref<XTCachePage> DGEmptyImageFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* empty = dynamic_cast<DGEmptyImageRequest*>(request);
    return empty ? DGEmptyImageCachePage::createWithRequest(*empty) : nullptr;
}

bool DGEmptyImageFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    auto* empty = dynamic_cast<DGEmptyImageRequest*>(request);
    if (!empty || !intoPageRef)
        return false;
    if (empty->fillValue() == FLT_MAX)
        return true;
    XTCachePage* page = intoPageRef->page();
    fnd::Ref<XTCacheMemory> backing = page->backing();
    if (!backing)
        return true;
    backing->lockFocusForUpdate();
    DGMemFloatFill(backing->bytes(), backing->capacity(), empty->fillValue()); // every whole 32-bit word
    page->setIsModified(true);
    backing->unlockFocusForPage(page);
    return true;
}

bool DGEmptyImageFactory::cache(
    XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* fulfillRequest, XTCachePageRef* intoPageRef)
{
    const bool answer = XTCacheFactory::cache(cache, cacheStore, fulfillRequest, intoPageRef);
    if (intoPageRef)
        intoPageRef->page()->setIsReady(false);
    return answer;
}
