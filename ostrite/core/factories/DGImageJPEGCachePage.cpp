#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"

#include "ostrite/core/engine/DGEngineServices.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/requests/DGEmptyImageRequest.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"
#include "ostrite/core/requests/DGJPEGDecodeRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageIOKeys.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

FND_DEFINE_CLASS(DGImageJPEGCachePage)

namespace {

// Attempts at obtaining a decoded page; each failed allocation halves the size.
constexpr int kJPEGPageDecodeAttempts = 16;
// Decodes done again when the pixels change during one.
constexpr int kJPEGPageDecodeRetries = 4;
// The tier-3 cache's allocation failure (the cache error's code).
constexpr uint32_t kJPEGPageAllocationFailure = 11;

// A tenth of the raw size, in single precision, saturating at 32 bits.
uint64_t jpegPageRequiredSize(uint64_t rowBytes, uint64_t height)
{
    const float required = 0.1f * static_cast<float>(rowBytes) * static_cast<float>(height);
    if (!(required > 0.0f))
        return 0;
    if (required >= 4294967295.0f)
        return 0xFFFFFFFFull;
    return static_cast<uint64_t>(required);
}

// Row bytes and required size of a JPEG page for a request, `format` being
// the format whose raw raster the page stands for; false when they do not fit.
bool jpegPageSizes(DGImageRequest& request, int format, uint32_t* rowBytes, uint32_t* requiredSize)
{
    const DGRect_st roi = request.roi();
    const uint64_t bpr = request.bpr() ? request.bpr() : bytesPerRowForRectAndFormat(roi, format);
    if (bpr == 0 || bpr > std::numeric_limits<uint32_t>::max())
        return false;
    const uint64_t required = request.suggestedCapacity() ? request.suggestedCapacity() : jpegPageRequiredSize(bpr, roi.size.height);
    if (!DGPageBytesFitBacking(required))
        return false;
    *rowBytes = static_cast<uint32_t>(bpr);
    *requiredSize = static_cast<uint32_t>(required);
    return true;
}

fnd::Ref<XTCache> jpegPageTier3Cache()
{
    DGEngineServices* engine = DGInstalledEngineServices();
    return engine ? engine->tier3Cache() : nullptr;
}

bool jpegPageSpacesEqual(const DGColorSpace* a, const DGColorSpace* b)
{
    if (!a || !b)
        return a == b;
    return a->isEqualToColorSpace(b);
}

// The colour space of decoded pixels: a standard space by name, else one over
// the decoder's own space; sRGB when there is none or it cannot be made.
fnd::Ref<DGColorSpace> jpegPageDecodedSpace(const cg::ColorSpace* space)
{
    fnd::Ref<DGColorSpace> result;
    if (space) {
        const fnd::String name = DGColorSpace::colorSpaceNameForRef(space);
        if (!name.isEmpty()) {
            result = DGColorSpace::isStandardColorSpaceName(name)
                ? DGColorSpace::newColorSpaceWithName(name)
                : DGColorSpace::newColorSpaceWithColorSpaceRef(fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(space)));
        }
    }
    return result ? result : DGColorSpace::newsRGBColorSpace();
}

// An engine image of a ready page: the page's own (over a page provider)
// when the image library offers one, else its Core Graphics form, which
// keeps the page pinned.
fnd::Ref<DGImage> jpegPageImageOfPage(DGImageCachePage& page)
{
    if (auto image = fnd::dynamicRefCast<DGImage>(page.image()))
        return image;
    auto cg = page.cgImageFromBytes();
    return cg ? DGImage::imageWithCGImage(cg, page.rotation()) : nullptr;
}

} // namespace

// ---- Creation ------------------------------------------------------------------------

fnd::Ref<DGImageJPEGCachePage> DGImageJPEGCachePage::createWithRequest(DGImageRequest& request)
{
    fnd::Ref<DGImageKey> key = request.imageKey();
    if (!key)
        return nullptr;
    const int arriving = request.format();
    const int native = DGNativeJPEGFormat();
    if (arriving != native) {
        // The request itself changes: it now asks for the native JPEG format.
        auto nativeKey = key->newKeyWithRect(key->extent(), key->resolution(), key->rotation(), native, key->tileIndex());
        if (!nativeKey)
            return nullptr;
        request.setKey(nativeKey);
        request.setBpr(0);
        request.setSuggestedCapacity(0);
        key = request.imageKey();
    }
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    if (!key || !jpegPageSizes(request, arriving, &rowBytes, &required))
        return nullptr;
    auto page = fnd::Ref<DGImageJPEGCachePage>::adopt(new DGImageJPEGCachePage());
    if (!page->initWithImageKey(key, required, rowBytes))
        return nullptr;
    page->quality_ = kDGJPEGCompressionQuality;
    return page;
}

bool DGImageJPEGCachePage::updatePagePropertiesWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    auto key = request.imageKey();
    if (!key || !jpegPageSizes(request, request.format(), &rowBytes, &required))
        return false;
    setBpr(rowBytes);
    setKey(key);
    setIsModified(false);
    setRequiredBackingSize(required);
    return true;
}

// ---- Encoder settings ------------------------------------------------------------------

float DGImageJPEGCachePage::JPEGQuality() const
{
    std::lock_guard guard(settingsLock_);
    return quality_;
}

void DGImageJPEGCachePage::setJPEGQuality(float quality)
{
    std::lock_guard guard(settingsLock_);
    quality_ = quality;
}

fnd::Ref<fnd::Dictionary> DGImageJPEGCachePage::JPEGOptions()
{
    std::lock_guard guard(settingsLock_);
    if (!options_)
        options_ = fnd::Dictionary::createMutable();
    options_->setObject(fnd::Value(static_cast<double>(quality_)), fnd::Value(iio::kCGImageDestinationLossyCompressionQuality));
    options_->setObject(fnd::Value(false), fnd::Value(iio::kCGImagePropertyHasAlpha));
    return options_;
}

void DGImageJPEGCachePage::setJPEGOptions(const fnd::Dictionary* options)
{
    auto copy = fnd::Dictionary::createMutable();
    if (options)
        copy->setDictionary(*options);
    fnd::Ref<fnd::Dictionary> old; // released after the guard
    std::lock_guard guard(settingsLock_);
    old = std::exchange(options_, std::move(copy));
}

// ---- Encoding --------------------------------------------------------------------------

bool DGImageJPEGCachePage::encodeImageAsJPEGDataIntoStream(DGImage* image, XTOStream& stream)
{
    return image && image->encodeIntoStream(stream, iio::kUTTypeJPEG, size(), fnd::Value(JPEGOptions()));
}

fnd::Ref<fnd::Data> DGImageJPEGCachePage::encodeImageAsJPEGData(DGImage* image)
{
    if (!image)
        return fnd::Data::create();
    return image->dataForUTI(iio::kUTTypeJPEG, size(), fnd::Value(JPEGOptions()));
}

void DGImageJPEGCachePage::accountCapacityChange(uint32_t before, uint32_t after)
{
    XTCachePageHost* host = storeHost();
    if (!host || before == after)
        return;
    if (after > before) {
        host->addBytesUsed(after - before);
        host->addWarehouseBytesUsed(after - before);
    } else {
        host->subtractBytesUsed(before - after);
        host->subtractWarehouseBytesUsed(before - after);
    }
}

bool DGImageJPEGCachePage::encodeIntoBacking(DGImage* image)
{
    fnd::Ref<XTCacheMemory> memory = backing();
    bool ok = false;
    if (memory && image) {
        // The stream starts empty: the JPEG stream is the backing's whole data.
        memory->lockFocusForUpdate();
        const bool rewound = memory->rewindStream();
        memory->setMemoryLength(0);
        const uint32_t before = memory->capacity();
        memory->unlockFocusForPage(this);
        // A stream that cannot go back to its start is not written over.
        ok = rewound && encodeImageAsJPEGDataIntoStream(image, *memory);
        if (!rewound)
            fnd::log("DGImageJPEGCachePage: the backing of %@ cannot be rewound; the JPEG stream is not written",
                description());
        memory->lockFocus();
        // The stream is cut to the encoded length when it closes: the store
        // and its warehouse count the backing's bytes, so they learn of it.
        accountCapacityChange(before, memory->capacity());
        ok = ok && memory->memoryLength() != 0;
        if (!ok)
            memory->setMemoryLength(0);
        memory->unlockFocusForPage(this);
    }
    setIsReady(ok);
    setIsModified(true);
    return ok;
}

// ---- Decoded pages -----------------------------------------------------------------------

fnd::Ref<XTCachePageRef> DGImageJPEGCachePage::heldDecodedData() const
{
    std::lock_guard guard(decodedLock_);
    return decodedData_;
}

fnd::Ref<XTCachePageRef> DGImageJPEGCachePage::exchangeDecodedData(fnd::Ref<XTCachePageRef> ref)
{
    std::lock_guard guard(decodedLock_);
    return std::exchange(decodedData_, std::move(ref));
}

void DGImageJPEGCachePage::removeCachedDecodedData()
{
    decodeGeneration_.fetch_add(1);
    fnd::Ref<XTCachePageRef> old = exchangeDecodedData(nullptr);
    old = nullptr; // unpinned before the removal
    fnd::Ref<XTCache> tier3 = jpegPageTier3Cache();
    auto key = imageKey();
    if (!tier3 || !key)
        return;
    if (auto request = DGEmptyImageRequest::createWithKey(key, size()))
        tier3->removeCachedObjectForKey(request->key());
}

void DGImageJPEGCachePage::forgetDecodedPixels()
{
    removeCachedDecodedData();
    fnd::Ref<XTCache> tier3 = jpegPageTier3Cache();
    auto key = imageKey();
    if (!tier3 || !key)
        return;
    // The ARGB8 page decodes and writes go through.
    auto scratchKey = key->newKeyWithSize(size(), key->resolution(), key->rotation(), kDGFormatARGB8);
    if (auto request = scratchKey ? DGEmptyImageRequest::createWithKey(scratchKey, size()) : nullptr)
        tier3->removeCachedObjectForKey(request->key());
}

fnd::Ref<XTCachePageRef> DGImageJPEGCachePage::emptyDecodedData()
{
    removeCachedDecodedData();
    if (auto held = heldDecodedData())
        return held;
    fnd::Ref<XTCache> tier3 = jpegPageTier3Cache();
    auto key = imageKey();
    if (!tier3 || !key)
        return nullptr;
    auto scratchKey = key->newKeyWithSize(size(), key->resolution(), key->rotation(), kDGFormatARGB8);
    auto request = scratchKey ? DGEmptyImageRequest::createWithKey(scratchKey, size()) : nullptr;
    fnd::Ref<XTCachePageRef> ref = request ? tier3->newObjectForRequest(request.get()) : nullptr;
    if (ref && !dynamic_cast<DGImageCachePage*>(ref->page()))
        ref = nullptr;
    exchangeDecodedData(ref);
    return ref;
}

fnd::Ref<XTCachePageRef> DGImageJPEGCachePage::decodedData()
{
    // The page lock covers the held page, the stream's copy and a re-key; it
    // is let go before the tier-3 page is looked up and filled, because a
    // tier-3 decode of this page (DGJPEGDecodeFactory) locks this page under
    // a tier-3 page. Pixels dropped meanwhile (a new generation) make the
    // decoded page stale: it is removed and the decode done again.
    for (int attempt = 0; attempt < kJPEGPageDecodeRetries; ++attempt) {
        std::vector<uint8_t> stream; // read by the plan's image until the fill ends
        DecodePlan plan;
        {
            XTCachePageGuard held(*this);
            if (fnd::Ref<XTCachePageRef> current = heldDecodedData()) {
                fnd::Ref<XTCacheMemory> memory = current->page()->backing();
                if (current->page()->isReady() && memory && memory->memoryLength() != 0)
                    return current;
                exchangeDecodedData(nullptr);
            }
            fnd::Ref<XTCacheMemory> memory = backing();
            if (!memory)
                return nullptr;
            memory->lockFocus();
            if (const uint8_t* bytes = memory->bytes())
                stream.assign(bytes, bytes + std::min(memory->memoryLength(), memory->capacity()));
            memory->unlockFocusForPage(this);
            if (!planDecodeLocked(stream.data(), static_cast<uint32_t>(stream.size()), &plan))
                return nullptr;
        }
        fnd::Ref<XTCachePageRef> ref = fillDecoded(plan);
        if (!ref)
            return nullptr;
        {
            XTCachePageGuard held(*this);
            if (decodeGeneration_.load() == plan.generation) {
                exchangeDecodedData(ref);
                return ref;
            }
        }
        fnd::Ref<XTCacheKey> staleKey = ref->page()->key();
        ref = nullptr; // unpinned before the removal
        if (fnd::Ref<XTCache> tier3 = jpegPageTier3Cache(); tier3 && staleKey)
            tier3->removeCachedObjectForKey(staleKey);
    }
    fnd::log("DGImageJPEGCachePage: the decoded pixels of %@ were dropped during each of %d decodes; none is kept",
        description(), kJPEGPageDecodeRetries);
    return nullptr;
}

bool DGImageJPEGCachePage::planDecodeLocked(const uint8_t* bytes, uint32_t length, DecodePlan* plan)
{
    if (!bytes || length == 0)
        return false;
    plan->generation = decodeGeneration_.load();
    auto pageSpace = colorSpace();
    const auto intent = static_cast<cg::ColorRenderingIntent>(pageSpace ? pageSpace->intent() : 0);
    fnd::Ref<cg::Image> image = CGImageWithJPEGData(bytes, length, intent);
    if (!image || image->width() == 0 || image->height() == 0)
        return false;
    const uint64_t w = image->width();
    const uint64_t h = image->height();
    const int decodedFormat = DGFormatFromCGImage(image.get());

    // A stream of other dimensions re-keys the page to them.
    auto key = imageKey();
    if (!key)
        return false;
    if (key->size() != DGMakeSize(w, h)) {
        auto resized = key->newKeyWithRect(DGMakeRect(0, 0, w, h), DGMakeSize(w, h), key->rotation(), key->format(), key->tileIndex());
        if (resized) {
            setKey(resized);
            key = imageKey();
        }
    }
    const fnd::Ref<DGColorSpace> decodedSpace = jpegPageDecodedSpace(image->colorSpace().get());
    plan->decodedKey = (decodedFormat == key->format() && jpegPageSpacesEqual(decodedSpace.get(), pageSpace.get()))
        ? key
        : key->newKeyWithSize(key->size(), key->resolution(), key->rotation(), kDGFormatARGB8, pageSpace.get());
    plan->image = std::move(image);
    plan->decodedFormat = decodedFormat;
    return plan->decodedKey != nullptr;
}

fnd::Ref<XTCachePageRef> DGImageJPEGCachePage::fillDecoded(const DecodePlan& plan)
{
    const fnd::Ref<cg::Image>& image = plan.image;
    const fnd::Ref<DGImageKey>& decodedKey = plan.decodedKey;
    const int decodedFormat = plan.decodedFormat;
    const uint64_t w = image->width();
    const uint64_t h = image->height();
    fnd::Ref<XTCache> tier3 = jpegPageTier3Cache();
    if (!tier3)
        return nullptr;

    // A page for the pixels; an allocation failure halves the size, a bounded number of times.
    fnd::Ref<XTCachePageRef> ref;
    uint64_t width = w;
    uint64_t height = h;
    for (int attempt = 0; !ref && attempt < kJPEGPageDecodeAttempts && width != 0 && height != 0; ++attempt) {
        auto request = DGEmptyImageRequest::createWithKey(decodedKey, DGMakeSize(width, height));
        if (!request)
            break;
        ref = tier3->newObjectForRequest(request.get());
        if (ref)
            break;
        const fnd::Ref<XTError> error = request->error();
        if (!error || (error->errorCode() & 0xFFFFu) != kJPEGPageAllocationFailure)
            break; // another failure: trying again would fail the same way
        width >>= 1;
        height >>= 1;
    }
    auto* decoded = ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
    if (!decoded)
        return nullptr;

    bool ok = true;
    {
        XTCachePageGuard decodedHeld(*decoded);
        if (!decoded->isReady()) {
            ok = false;
            const int pageFormat = decoded->format();
            const DGRect_st region = decoded->roi();
            // Rows are copied only into a page of the stream's own size and
            // format; any other page is drawn into, scaled to its region.
            const bool copyRows = decodedFormat == pageFormat && region.size == DGMakeSize(w, h);
            if (copyRows && image->bytesPerRow() != decoded->bpr() && image->bytesPerRow() <= std::numeric_limits<uint32_t>::max())
                decoded->setBpr(static_cast<uint32_t>(image->bytesPerRow()));
            const uint64_t rowBytes = decoded->bpr();
            const uint64_t total = rowBytes * region.size.height;
            if (DGPageBytesFitBacking(total) && total > decoded->requiredSize()) {
                decoded->setIsModified(false);
                decoded->setRequiredBackingSize(static_cast<uint32_t>(total));
            }
            fnd::Ref<XTCacheMemory> target = decoded->backing();
            if (target) {
                target->lockFocusForUpdate();
                const bool fits = target->bytes() && total != 0 && total <= target->capacity() && pageFormat > 0
                    && pageFormat < kDGFormatCount && rowBytes >= uint64_t(DGFormatBytesPerPixel(pageFormat)) * region.size.width;
                if (fits) {
                    target->setMemoryLength(static_cast<uint32_t>(total));
                    if (copyRows) {
                        ok = DGCopyCGImageToBuffer(image.get(), target->bytes(), rowBytes) == total;
                    } else {
                        auto space = decoded->colorSpace();
                        if (!space)
                            space = DGColorSpace::newsRGBColorSpace();
                        auto context = cg::Context::createBitmap(target->bytes(), region.size.width, region.size.height,
                            DGBitsPerComponentsPtr[pageFormat], rowBytes,
                            fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), DGFormatAlphaInfoPtr[pageFormat]);
                        if (context) {
                            context->setInterpolationQuality(cg::kCGInterpolationHigh);
                            ok = context->drawImage(cg::Rect { { 0, 0 }, { double(region.size.width), double(region.size.height) } }, *image);
                        }
                    }
                }
                if (!ok)
                    target->setMemoryLength(0);
                decoded->setIsReady(ok);
                decoded->setIsModified(true);
                target->unlockFocusForPage(decoded);
            }
        }
    }
    return ok ? ref : nullptr;
}

size_t DGImageJPEGCachePage::decodeJPEGImage(const cg::Image* image, void* buffer, size_t length)
{
    if (!image || !buffer || !image->dataProvider())
        return 0;
    std::unique_ptr<cg::AccessSession> session = cg::AccessSession::create(image->dataProvider());
    if (!session)
        return 0;
    uint64_t wanted = 0;
    if (__builtin_mul_overflow(uint64_t(image->bytesPerRow()), uint64_t(image->height()), &wanted))
        wanted = std::numeric_limits<uint64_t>::max();
    wanted = std::min<uint64_t>(wanted, length);
    auto* to = static_cast<uint8_t*>(buffer);
    size_t copied = 0;
    while (copied < wanted) {
        const size_t got = session->getBytes(to + copied, size_t(wanted - copied));
        if (got == 0)
            break;
        copied += got;
    }
    return copied;
}

fnd::Ref<DGImage> DGImageJPEGCachePage::decodedJPEGImageCopyData(bool copyData)
{
    fnd::Ref<DGJPEGDecodeRequest> request;
    bool decodes = false;
    {
        XTCachePageGuard held(*this);
        if (fnd::Ref<XTCacheMemory> memory = backing()) {
            memory->lockFocus();
            const uint32_t length = std::min(memory->memoryLength(), memory->capacity());
            const uint8_t* bytes = memory->bytes();
            // The stream's header must decode; its rows are decoded when the image is read.
            decodes = bytes && length != 0 && CGImageWithJPEGData(bytes, length, cg::kCGRenderingIntentDefault);
            // Always a copy: a decode over a reference to this page would lock
            // it under the tier-3 page it fills, while this page's writers read
            // those tier-3 pages (an image decoded from this page) under its lock.
            if (decodes)
                request = DGJPEGDecodeRequest::createWithJPEGKey(imageKey().get(), bytes, length);
            memory->unlockFocusForPage(this);
        }
    }
    (void)copyData;
    DGEngineServices* engine = DGInstalledEngineServices();
    return request && engine ? engine->imageForRequest(request) : nullptr;
}

// ---- Readers ---------------------------------------------------------------------------

fnd::Ref<DGImageDataInputStreamer> DGImageJPEGCachePage::newImageDataInputStreamerForImageData(const DGImageData* data)
{
    auto image = decodedJPEGImageCopyData(false);
    return image ? image->newImageDataInputStreamerForImageData(data) : nullptr;
}

fnd::Ref<cg::Image> DGImageJPEGCachePage::cgImageFromBytes()
{
    auto image = decodedJPEGImageCopyData(false);
    return image ? DGImage::newCGImageFromDGImage(image.get()) : nullptr;
}

bool DGImageJPEGCachePage::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    auto image = decodedJPEGImageCopyData(false);
    return image && image->provideImageData(destination, bytesPerRow, rect);
}

// ---- Writers ---------------------------------------------------------------------------

bool DGImageJPEGCachePage::copyImage(DGImageDataProvider& image, DGRect_st, DGRect_st, bool)
{
    auto* engineImage = dynamic_cast<DGImage*>(&image);
    auto pageSpace = colorSpace();
    auto imageSpace = image.colorSpace();
    if (engineImage && image.extent().size == size() && jpegPageSpacesEqual(pageSpace.get(), imageSpace.get())) {
        forgetDecodedPixels(); // the held and cached decoded pixels are the old image's
        return encodeIntoBacking(engineImage);
    }
    // Drawn first into the ARGB8 scratch page at the page's size and space.
    fnd::Ref<XTCachePageRef> scratch = emptyDecodedData();
    auto* page = scratch ? dynamic_cast<DGImageCachePage*>(scratch->page()) : nullptr;
    bool drawn = false;
    if (page) {
        XTCachePageGuard held(*page);
        drawn = page->copyImage(image, image.extent(), page->roi(), false);
    }
    fnd::Ref<DGImage> drawnImage = drawn ? jpegPageImageOfPage(*page) : nullptr;
    if (!drawnImage) {
        setIsReady(false);
        setIsModified(true);
        return false;
    }
    return encodeIntoBacking(drawnImage.get());
}

bool DGImageJPEGCachePage::copyPage(DGImageCachePage& source, DGRect_st from, DGRect_st to)
{
    if (&source == this)
        return false;
    auto* jpeg = dynamic_cast<DGImageJPEGCachePage*>(&source);
    if (jpeg && jpeg->size() == size()) {
        if (jpeg->bpr() != bpr())
            setBpr(jpeg->bpr());
        const bool ok = DGImageCachePage::copyPage(source, from, to);
        if (ok)
            forgetDecodedPixels();
        return ok;
    }
    return DGImageCachePage::copyImage(source, roi());
}

// ---- Rotation --------------------------------------------------------------------------

bool DGImageJPEGCachePage::rotateImage(int64_t newRotation)
{
    // The caller holds the page lock: it is let go while decoding and turning.
    unlock();
    fnd::Ref<DGImage> image = decodedJPEGImageCopyData(true);
    lock();
    if (!image)
        return false;
    unlock();
    const bool turned = image->rotateImage(newRotation);
    lock();
    if (!turned)
        return false;
    const auto oldKey = imageKey();
    if (!oldKey)
        return false;
    const DGSize_st turnedSize = image->size();
    auto newKey = oldKey->newKeyWithSize(turnedSize, turnedSize, image->rotation(), image->format());
    if (!newKey)
        return false;
    setKey(newKey);
    if (DGImageCachePage::copyImage(*image, roi()))
        return true;
    setKey(oldKey); // not stored: the page keeps its key
    return false;
}

// ---- Page behaviour ----------------------------------------------------------------------

int32_t DGImageJPEGCachePage::unpin()
{
    const int32_t pins = DGImageCachePage::unpin();
    if (pins == 0) {
        fnd::Ref<XTCachePageRef> old = exchangeDecodedData(nullptr);
        old = nullptr; // released outside the lock
    }
    return pins;
}

void DGImageJPEGCachePage::copyPageDataFromPage(XTCachePage& source)
{
    DGImageCachePage::copyPageDataFromPage(source);
    if (auto* other = dynamic_cast<DGImageJPEGCachePage*>(&source))
        setJPEGQuality(other->JPEGQuality());
}

fnd::Ref<XTCachePage> DGImageJPEGCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGImageJPEGCachePage>::adopt(new DGImageJPEGCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    copy->setBpr(bpr());
    copy->quality_ = JPEGQuality();
    return copy;
}

fnd::String DGImageJPEGCachePage::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGImageJPEGCachePage:%p\nDecoded:\n%@>", prefix, static_cast<const void*>(this),
        DGImageCachePage::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
