// The file-read factory's reads of decoded images: the whole image or a band
// of tiles at a time, through the image source's access session.

#include "ostrite/core/factories/DGImageIOFactory.hpp"

#include "cg/AccessSession.hpp"
#include "ci/RenderSettings.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/factories/detail/DGImageIOSupport.hpp"
#include "ostrite/core/factories/detail/DGPagePopulation.hpp"
#include "ostrite/core/factories/detail/DGStripDecode.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <algorithm>
#include <optional>
#include <vector>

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
        request.setErrorCreatingCGImage("reading the image");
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

// Below this many bytes of pages past the first band, the decoder faults them in itself.
constexpr size_t kPopulateAheadMinimum = size_t(8) << 20;

// The backings of every band's pages, by band (the write positions are their starts: nothing is written yet).
std::vector<dgfactories::PagePopulation::Range> ioBandRanges(const std::vector<DGTileConsumer>& consumers)
{
    std::vector<dgfactories::PagePopulation::Range> ranges;
    size_t band = 0;
    for (size_t start = 0; start < consumers.size(); ++band) {
        const size_t n = ioConsumersInBand(consumers.data() + start, consumers.size() - start);
        for (size_t i = start; i < start + n; ++i)
            if (consumers[i].bytes && consumers[i].capacity)
                ranges.push_back({ band, consumers[i].bytes, consumers[i].capacity });
        start += n;
    }
    return ranges;
}

// The bands of a read, by their first consumer, consumers and rows.
std::vector<dgfactories::StripDecode::Band> ioBands(const std::vector<DGTileConsumer>& consumers)
{
    std::vector<dgfactories::StripDecode::Band> bands;
    for (size_t start = 0; start < consumers.size();) {
        const size_t n = ioConsumersInBand(consumers.data() + start, consumers.size() - start);
        bands.push_back({ start, n, uint64_t(consumers[start].roi.size.height) });
        start += n;
    }
    return bands;
}

} // namespace

bool DGImageIOFactory::fulfillImageRequest(DGImageIORequest* request, DGImageCachePage* lockedPage, DGTileRequest* tile)
{
    if (!request || !lockedPage)
        return false;
    // The read goes on after its caller was answered at its band, and the
    // caller may then let its request go: the read keeps it.
    const fnd::Ref<DGImageIORequest> keptRequest = fnd::Ref<DGImageIORequest>::retain(request);
    const DGSize_st size = request->size();
    iio::ImageSource* source = request->CGImageSource();
    cg::Image* image = request->CGImage();
    std::unique_ptr<cg::AccessSession> session = image ? request->CGAccessSession() : nullptr;
    DGImageSourceData data;
    data.isJPEG = source && source->type() == iio::kUTTypeJPEG;
    if (!image || !session || !(dgimageio::imageSize(image) == size)) {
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

    const auto finish = [&](bool result, bool markReady = true) {
        DGDestroyColourWorld(world); // null when none was made
        world = nullptr;
        session.reset();
        request->closeImageSource();
        if (!result)
            return ioFailRead(*request, *lockedPage);
        if (markReady)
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
    // The caller's page is let go once its band is ready, so that the tiles
    // waiting for it read it while the bands below decode; it is taken again
    // when the read ends.
    bool callerLetGo = false;
    // The pages of the bands below are mapped while the first ones decode.
    std::optional<dgfactories::PagePopulation> population;
    if (consumers.size() > ioConsumersInBand(consumers.data(), consumers.size()))
        population.emplace(ioBandRanges(consumers), kPopulateAheadMinimum);
    // A whole JPEG of one scan is decoded in strips at once where the engine
    // renders on several threads: each strip's decoder its own thread, each
    // band handed over here, in order, once its rows are written. (A decoder of
    // a JPEG of several scans decodes them all before its first row.)
    std::optional<dgfactories::StripDecode> strips;
    const size_t threads = ci::renderThreadCount();
    if (result && data.isJPEG && source->decodesInOnePass() && !bandOnly && threads > 1) {
        strips.emplace(data, consumers.data(), consumers.size(), ioBands(consumers), functions, threads,
            [request] { return request->CGAccessSession(); });
        if (!strips->running())
            strips.reset();
    }
    size_t bandIndex = 0;
    while (result && rowsRead < rowsToRead && bandStart < consumers.size()) {
        DGTileConsumer* band = consumers.data() + bandStart;
        const size_t inBand = ioConsumersInBand(band, consumers.size() - bandStart);
        data.tileSize = { band->roi.size.width, band->roi.size.height };
        data.gridSize = { inBand, 1 };
        const bool decoded = strips ? strips->waitForBand(bandIndex)
                                    : readImageSource(&data, band, consumers.size() - bandStart, functions);
        if (!decoded) {
            result = false;
            break;
        }
        const bool callersBand = std::any_of(band, band + inBand, [&](const DGTileConsumer& c) {
            return c.pageRef && c.pageRef->page() == lockedPage;
        });
        if (population)
            population->bandDone(bandIndex);
        ++bandIndex;
        postProcessImageSource(&data, band, inBand);
        if (callersBand && bandStart + inBand < consumers.size()) {
            callerLetGo = true;
            lockedPage->unlock();
            answerReadEarly();
        }
        announceBandRead();
        if (bandStart + inBand < consumers.size())
            notify(DGImageIOReadEvent::BandRead, request);
        data.rowsToSkip = 0;
        rowsRead += band->roi.size.height;
        bandStart += inBand;
    }
    strips.reset();     // no strip writes a page after this
    population.reset(); // its thread ends before any page of the read is let go
    if (!result || bandStart < consumers.size())
        cleanUpTilesAfterError(&data, consumers.data() + std::min(bandStart, consumers.size()),
            consumers.size() - std::min(bandStart, consumers.size()));
    if (functions->freeTempBuffer)
        functions->freeTempBuffer(&data.tempRow);
    if (callerLetGo) {
        // Written and made ready at its band (a purge may have emptied it
        // since): a later band's failure fails the request, not the page.
        lockedPage->lock();
        finish(true, false); // the clean-up only: the page stays as its band left it
        if (result)
            return true;
        if (!request->error())
            request->setErrorCreatingCGImage("reading the image");
        request->setIsAborted(true);
        return false;
    }
    // The locked page must have been among the pages written.
    if (result && !lockedPage->isReady())
        result = false;
    return finish(result);
}
