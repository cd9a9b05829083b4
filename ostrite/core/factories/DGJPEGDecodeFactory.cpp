#include "ostrite/core/factories/DGJPEGDecodeFactory.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGFormatReaders.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGJPEGDecodeRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include "cg/AccessSession.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

FND_DEFINE_CLASS(DGJPEGDecodeFactory)

namespace {

// The JPEG bytes of a request for the length of one decode: its private
// copy, or a copy of the payload page's bytes taken under that page's lock
// and read focus. No payload lock is held while decoding: a decode waits for
// the locks of the tile pages it fills, and a thread that holds one of those
// may be waiting for the payload page.
class JPEGDecodeBytes {
public:
    explicit JPEGDecodeBytes(const DGJPEGDecodeRequest& request)
    {
        if (XTCachePage* page = request.jpegDataPage()) {
            XTCachePageGuard held(*page);
            if (fnd::Ref<XTCacheMemory> memory = page->backing()) {
                memory->lockFocus();
                const uint32_t length = std::min(memory->memoryLength(), memory->capacity());
                if (memory->bytes() && length != 0)
                    copy_.assign(memory->bytes(), memory->bytes() + length);
                memory->unlockFocusForPage(page);
            }
            bytes_ = copy_.data();
            length_ = static_cast<uint32_t>(copy_.size());
        } else if (!request.jpegData(&bytes_, &length_)) {
            bytes_ = nullptr;
            length_ = 0;
        }
    }
    JPEGDecodeBytes(const JPEGDecodeBytes&) = delete;
    JPEGDecodeBytes& operator=(const JPEGDecodeBytes&) = delete;

    bool empty() const noexcept { return !bytes_ || length_ == 0; }
    const uint8_t* bytes() const noexcept { return bytes_; }
    uint32_t length() const noexcept { return length_; }

private:
    std::vector<uint8_t> copy_;
    const uint8_t* bytes_ = nullptr;
    uint32_t length_ = 0;
};

// The decode keys whose tiles a thread is filling all at once. A thread
// that misses another tile of such a key meanwhile decodes its own tile
// alone: the filling thread waits for that tile's page, so the other must
// not wait for any page the filling thread holds.
class JPEGDecodesInProgress {
public:
    /// True (and the key registered until release) when no thread fills the key's tiles.
    bool claim(const fnd::Ref<XTCacheKey>& key)
    {
        std::lock_guard guard(lock_);
        for (const auto& held : keys_)
            if (held->isEqualToKey(*key))
                return false;
        keys_.push_back(key);
        return true;
    }
    void release(const XTCacheKey* key)
    {
        fnd::Ref<XTCacheKey> gone; // released after the guard
        std::lock_guard guard(lock_);
        for (auto it = keys_.begin(); it != keys_.end(); ++it)
            if (it->get() == key) {
                gone = std::move(*it);
                keys_.erase(it);
                return;
            }
    }

private:
    std::mutex lock_;
    std::vector<fnd::Ref<XTCacheKey>> keys_;
};

JPEGDecodesInProgress& jpegDecodesInProgress()
{
    static JPEGDecodesInProgress* const sInProgress = new JPEGDecodesInProgress(); // never freed
    return *sInProgress;
}

struct JPEGDecodeClaim {
    explicit JPEGDecodeClaim(fnd::Ref<XTCacheKey> key) : key_(std::move(key)), owned_(key_ && jpegDecodesInProgress().claim(key_)) { }
    ~JPEGDecodeClaim()
    {
        if (owned_)
            jpegDecodesInProgress().release(key_.get());
    }
    JPEGDecodeClaim(const JPEGDecodeClaim&) = delete;
    JPEGDecodeClaim& operator=(const JPEGDecodeClaim&) = delete;
    bool owned() const noexcept { return owned_; }

private:
    fnd::Ref<XTCacheKey> key_;
    bool owned_;
};

// The decoder over the bytes: a provider (no copy), a JPEG image source and
// its image 0. `rgb32` asks for the decoder's 32-bit form (RGBX, pad 0xFF),
// the layout of the native JPEG page format.
struct JPEGDecodeSource {
    fnd::Ref<cg::DataProvider> provider;
    fnd::Ref<iio::ImageSource> source;
    fnd::Ref<cg::Image> image;
};

bool openJPEGDecodeSource(const JPEGDecodeBytes& bytes, bool rgb32, JPEGDecodeSource* out)
{
    out->provider = cg::DataProvider::createWithData(nullptr, bytes.bytes(), bytes.length(), nullptr);
    if (!out->provider)
        return false;
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(false), fnd::Value(iio::kCGImageSourceShouldCache));
    options->setObject(fnd::Value(iio::kUTTypeJPEG), fnd::Value(iio::kCGImageSourceTypeIdentifierHint));
    if (rgb32)
        options->setObject(fnd::Value(true), fnd::Value(iio::kCGImageSourceShouldPreferRGB32));
    out->source = iio::ImageSource::createWithDataProvider(out->provider, fnd::Value(options));
    if (!out->source)
        return false;
    out->image = out->source->createImageAtIndex(0, fnd::Value(options));
    return static_cast<bool>(out->image);
}

// The decoder's 32-bit form is the native JPEG page format; every other
// page format reads the decoder's plain form (through a converter when needed).
bool jpegDecodeWantsRGB32(int pageFormat) { return pageFormat == kDGFormatRGBA8; }

// Reads exactly `length` bytes; false when the session runs dry first.
bool jpegDecodeReadFully(cg::AccessSession& session, uint8_t* to, uint64_t length)
{
    while (length > 0) {
        const size_t got = session.getBytes(to, size_t(length));
        if (got == 0)
            return false;
        to += got;
        length -= got;
    }
    return true;
}

// Converts a filled page (update focus held) from the decoded image's colour
// space into the page's when they differ.
void jpegDecodeConvertPageColour(DGImageCachePage& page, const DGColorSpace* fileSpace)
{
    auto pageSpace = page.colorSpace();
    if (!pageSpace || !fileSpace || pageSpace->isEqualToColorSpace(fileSpace))
        return;
    const DGImageData data = page.imageData();
    DGConvertColorSpaceImageData(&data, &data, fileSpace, pageSpace.get());
}

// The colour world of a CMYK decode: made only for a CMYK file space and
// destroyed exactly when it was made.
struct JPEGDecodeColourWorld {
    DGColourWorld* world = nullptr;
    ~JPEGDecodeColourWorld()
    {
        if (world)
            DGDestroyColourWorld(world);
    }
};

// Finishes the pages of one band: each whole page ready, modified and no
// longer requested; focus, lock and reference given back.
void jpegDecodePostProcessBand(DGImageSourceData& data, DGTileConsumer* band, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        DGTileConsumer& consumer = band[i];
        if (!consumer.pageRef)
            continue;
        XTCachePage* page = consumer.pageRef->page();
        fnd::Ref<XTCacheMemory> memory = page->backing();
        const bool whole = memory && memory->verifyMemoryLength(consumer.bytesWritten);
        if (memory && !whole)
            memory->setMemoryLength(0);
        auto* imagePage = dynamic_cast<DGImageCachePage*>(page);
        if (whole && imagePage && !data.noColorConversion)
            jpegDecodeConvertPageColour(*imagePage, data.fileColorSpace);
        page->setIsReady(whole);
        page->setIsModified(true);
        page->setIsRequested(false);
        if (memory)
            memory->unlockFocusForPage(page);
        if (consumer.unlockPage)
            page->unlock();
        consumer.pageRef = nullptr;
    }
}

// Decodes the rows of one locked tile page straight from the session: the
// rows above it are passed over, each of its rows is read whole and the
// tile's part converted into the page. No other page is locked.
bool jpegDecodeTileAlone(DGImageSourceData& data, const cg::Image& image, cg::AccessSession& session, XTCachePage& lockedPage)
{
    auto* page = dynamic_cast<DGImageCachePage*>(&lockedPage);
    fnd::Ref<XTCacheMemory> memory = page ? page->backing() : nullptr;
    const int pageFormat = page ? page->format() : kDGFormatNil;
    const DGFormatConversionFn convert = DGGetFormatConversionFunction(data.source.format, pageFormat);
    if (!memory || !convert)
        return false;
    const DGRect_st roi = page->roi();
    const uint64_t sourceRowBytes = image.bytesPerRow();
    const uint64_t sourcePixel = DGFormatBytesPerPixel(data.source.format);
    const uint64_t rowBytes = page->bpr();
    const uint64_t total = rowBytes * roi.size.height;
    if (roi.origin.x < 0 || roi.origin.y < 0 || uint64_t(roi.origin.x) + roi.size.width > image.width()
        || uint64_t(roi.origin.y) + roi.size.height > image.height() || sourcePixel == 0)
        return false;
    std::vector<uint8_t> row(sourceRowBytes);
    memory->lockFocusForUpdate();
    bool ok = memory->bytes() && total != 0 && total <= memory->capacity()
        && uint64_t(DGFormatBytesPerPixel(pageFormat)) * roi.size.width <= rowBytes;
    session.rewind();
    const uint64_t skip = uint64_t(roi.origin.y) * sourceRowBytes;
    ok = ok && session.skipForward(skip) == skip;
    if (ok) {
        memory->setMemoryLength(static_cast<uint32_t>(total));
        for (uint64_t y = 0; ok && y < roi.size.height; ++y) {
            ok = jpegDecodeReadFully(session, row.data(), sourceRowBytes);
            if (!ok)
                break;
            DGImageData from = data.source;
            from.buffer = row.data() + uint64_t(roi.origin.x) * sourcePixel;
            from.size = DGMakeSize(roi.size.width, 1);
            from.rowBytes = static_cast<uint32_t>(sourceRowBytes);
            DGImageData to {};
            to.buffer = memory->bytes() + y * rowBytes;
            to.size = DGMakeSize(roi.size.width, 1);
            to.rowBytes = static_cast<uint32_t>(rowBytes);
            to.format = pageFormat;
            to.byteOrder = 1;
            convert(&from, &to);
        }
        if (ok && !data.noColorConversion)
            jpegDecodeConvertPageColour(*page, data.fileColorSpace);
    }
    if (!ok)
        memory->setMemoryLength(0);
    page->setIsReady(ok);
    page->setIsModified(true);
    page->setIsRequested(false);
    memory->unlockFocusForPage(page);
    return ok;
}

fnd::Ref<XTCacheFactory> makeJPEGDecodeFactory(DGEngineServices&) { return DGJPEGDecodeFactory::create(); }

// The facade's cache build adds the factory to the tier-3 cache.
const bool gJPEGDecodeFactoryRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::JPEGDecode, &makeJPEGDecodeFactory);
    return true;
}();

} // namespace

fnd::Ref<DGJPEGDecodeFactory> DGJPEGDecodeFactory::create()
{
    return fnd::Ref<DGJPEGDecodeFactory>::adopt(new DGJPEGDecodeFactory());
}

DGJPEGDecodeRequest* DGJPEGDecodeFactory::jpegDecodeRequest(XTCacheRequest* request)
{
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return dynamic_cast<DGJPEGDecodeRequest*>(tile->parentRequest());
    return dynamic_cast<DGJPEGDecodeRequest*>(request);
}

bool DGJPEGDecodeFactory::canHandleRequest(XTCacheRequest* request) { return jpegDecodeRequest(request) != nullptr; }

fnd::Ref<XTCachePage> DGJPEGDecodeFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    const bool exact = imageRequest && &imageRequest->objectClass() == &DGJPEGDecodeRequest::staticClass();
    if (!exact && !dynamic_cast<DGTileRequest*>(request))
        return nullptr;
    return DGImageCachePage::createWithRequest(*imageRequest);
}

bool DGJPEGDecodeFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGJPEGDecodeRequest* decode = jpegDecodeRequest(request);
    if (!decode || !intoPageRef || !intoPageRef->page())
        return false;
    // A page another fill has finished meanwhile needs nothing more.
    if (intoPageRef->page()->isReady())
        return true;
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return decodeJPEGRequest(decode, intoPageRef, tile);
    return decodeJPEGRequest(decode, intoPageRef);
}

fnd::Ref<DGColorSpace> DGJPEGDecodeFactory::fileColorSpaceForCGImage(const cg::Image* image)
{
    if (image && image->colorSpace()) {
        const fnd::String name = DGColorSpace::colorSpaceNameForRef(image->colorSpace().get());
        if (!name.isEmpty() && DGColorSpace::isStandardColorSpaceName(name)) {
            if (auto space = DGColorSpace::newColorSpaceWithName(name))
                return space;
        }
    }
    return DGColorSpace::newsRGBColorSpace();
}

bool DGJPEGDecodeFactory::decodeJPEGRequest(DGJPEGDecodeRequest* request, XTCachePageRef* intoPageRef)
{
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    if (!request || !page)
        return false;
    const JPEGDecodeBytes bytes(*request);
    // No bytes: nothing to decode, and the page must not pass for filled.
    if (bytes.empty())
        return false;
    JPEGDecodeSource decoder;
    if (!openJPEGDecodeSource(bytes, jpegDecodeWantsRGB32(page->format()), &decoder))
        return false;
    const cg::Image& image = *decoder.image;
    if (!image.dataProvider())
        return false;
    std::unique_ptr<cg::AccessSession> session = cg::AccessSession::create(image.dataProvider());
    if (!session)
        return false;
    session->rewind();
    const DGSize_st size = page->size();
    // Pixels of another size would not fill the page: it is not touched.
    if (image.width() != size.width || image.height() != size.height)
        return false;
    // Pixels of another format are converted on the way, as tiles are.
    if (DGFormatFromCGImage(&image) != page->format())
        return decodeThroughReaders(request, image, session.get(), page, nullptr);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    if (!memory)
        return false;

    const uint64_t sourceRowBytes = image.bytesPerRow();
    const uint64_t pageRowBytes = page->bpr();
    const uint64_t rows = size.height;
    const uint64_t perRow = std::min(sourceRowBytes, pageRowBytes);
    const uint64_t total = pageRowBytes * rows; // both below 2^32: no overflow in 64 bits
    const fnd::Ref<DGColorSpace> fileSpace = fileColorSpaceForCGImage(&image);

    memory->lockFocusForUpdate();
    bool ok = memory->bytes() && total != 0 && total <= memory->capacity()
        && uint64_t(DGFormatBytesPerPixel(page->format())) * size.width <= pageRowBytes;
    if (ok) {
        memory->setMemoryLength(static_cast<uint32_t>(total));
        uint8_t* to = memory->bytes();
        if (sourceRowBytes == pageRowBytes) {
            ok = jpegDecodeReadFully(*session, to, total);
        } else {
            for (uint64_t row = 0; ok && row < rows; ++row, to += pageRowBytes) {
                ok = jpegDecodeReadFully(*session, to, perRow);
                if (ok && sourceRowBytes > perRow && row + 1 < rows)
                    ok = session->skipForward(sourceRowBytes - perRow) == sourceRowBytes - perRow;
            }
        }
        ok = ok && memory->verifyMemoryLength(static_cast<uint32_t>(total));
        if (ok)
            jpegDecodeConvertPageColour(*page, fileSpace.get());
    }
    if (!ok)
        memory->setMemoryLength(0);
    page->setIsReady(ok);
    page->setIsModified(true);
    memory->unlockFocusForPage(page);
    session->rewind();
    return ok;
}

bool DGJPEGDecodeFactory::decodeJPEGRequest(
    DGJPEGDecodeRequest* request, XTCachePageRef* intoPageRef, DGTileRequest* tile)
{
    XTCachePage* lockedPage = intoPageRef ? intoPageRef->page() : nullptr;
    if (!request || !lockedPage || !tile)
        return false;
    const JPEGDecodeBytes bytes(*request);
    if (bytes.empty())
        return false;
    const int pageFormat = request->format();
    JPEGDecodeSource decoder;
    if (!openJPEGDecodeSource(bytes, jpegDecodeWantsRGB32(pageFormat), &decoder))
        return false;
    const cg::Image& image = *decoder.image;
    if (!image.dataProvider())
        return false;
    std::unique_ptr<cg::AccessSession> session = cg::AccessSession::create(image.dataProvider());
    if (!session) {
        request->setIsAborted(true);
        return false;
    }
    return decodeThroughReaders(request, image, session.get(), lockedPage, tile);
}

bool DGJPEGDecodeFactory::decodeThroughReaders(DGJPEGDecodeRequest* request, const cg::Image& image,
    cg::AccessSession* session, XTCachePage* lockedPage, DGTileRequest* tile)
{
    const int pageFormat = request->format();
    // A tiled decode fills the grid's pages; an untiled one the locked page alone.
    fnd::Ref<DGTileArray> grid = tile ? request->tiles() : nullptr;
    if (tile && !grid)
        return false;

    // The source as the readers see it.
    const fnd::Ref<DGColorSpace> fileSpace = fileColorSpaceForCGImage(&image);
    const fnd::Ref<DGColorSpace> pageSpace = request->colorSpace();
    DGImageSourceData data;
    data.rowsToSkip = 0;
    data.noColorConversion = false;
    data.isJPEG = true;
    data.tileSize = grid ? grid->tileSize() : request->size();
    data.gridSize = grid ? grid->size() : DGMakeSize(1, 1);
    data.source.format = DGFormatFromCGImage(&image);
    data.source.rowBytes = static_cast<uint32_t>(std::min<size_t>(image.bytesPerRow(), UINT32_MAX));
    data.source.size = DGMakeSize(image.width(), image.height());
    data.source.byteOrder = DGByteOrderFromCGImage(&image) ? 1 : 0;
    data.fileColorSpace = fileSpace.get();
    data.colorModel = static_cast<int32_t>(fileSpace->model());
    data.session = session;
    JPEGDecodeColourWorld colourWorld;
    if (data.colorModel == 2) {
        colourWorld.world = DGColourWorldForColourSpaces(fileSpace.get(), pageSpace.get());
        data.colourWorld = colourWorld.world;
    }

    // Only pixels of the requested size fit the request's grid.
    if (data.source.size != request->size())
        return false;
    const DGReadFunctions* functions = DGGetReadFunctions(data.source.format, pageFormat);
    if (!functions || !functions->readBytes) {
        request->setIsAborted(true);
        return false;
    }

    // The whole image, or for a large one the band of the requested tile.
    const DGSize_st imageSize = data.source.size;
    DGRect_st area = DGMakeRect(0, 0, imageSize.width, imageSize.height);
    uint64_t rowsToRead = imageSize.height;
    session->rewind();
    if (tile && std::max(imageSize.width, imageSize.height) > DGReadAllAtOnceMaxSize.load()) {
        const DGRect_st tileArea = tile->roi();
        area = DGMakeRect(0, tileArea.origin.y, imageSize.width, tileArea.size.height);
        rowsToRead = tileArea.size.height;
    }
    // Another thread filling this key's tiles: this tile alone.
    const JPEGDecodeClaim claim(tile ? request->key() : nullptr);
    if (tile && !claim.owned())
        return jpegDecodeTileAlone(data, image, *session, *lockedPage);

    std::vector<DGTileConsumer> consumers = tile
        ? request->tileConsumersForImageArea(area, tile, lockedPage, functions->prepareTile, &data)
        : request->tileConsumerForLockedPage(lockedPage, functions->prepareTile, &data);
    if (consumers.empty())
        return false;

    data.rowsToSkip = static_cast<uint32_t>(std::max<int64_t>(consumers.front().roi.origin.y, 0));
    bool ok = functions->allocTempBuffer ? functions->allocTempBuffer(&data, &consumers.front(), &data.tempRow) : true;
    const size_t perBand = std::max<size_t>(size_t(data.gridSize.width), 1);
    size_t bandStart = 0;
    uint64_t rowsRead = 0;
    while (ok && rowsRead < rowsToRead && bandStart < consumers.size()) {
        DGTileConsumer* band = consumers.data() + bandStart;
        const size_t count = consumers.size() - bandStart;
        const uint64_t bandHeight = band->roi.size.height;
        data.tileSize.height = bandHeight;
        ok = DGReadImageSourceBand(&data, band, count, functions);
        data.rowsToSkip = 0; // the skip comes before the first band only
        if (!ok)
            break;
        jpegDecodePostProcessBand(data, band, std::min(perBand, count));
        bandStart += std::min(perBand, count);
        rowsRead += bandHeight;
    }
    // The unfinished bands (after a failure, or past the rows read) are given up.
    if (bandStart < consumers.size())
        DGCleanUpTilesAfterError(&data, consumers.data() + bandStart, consumers.size() - bandStart);
    if (functions->freeTempBuffer)
        functions->freeTempBuffer(&data.tempRow);
    session->rewind();
    return ok && lockedPage->isReady();
}
