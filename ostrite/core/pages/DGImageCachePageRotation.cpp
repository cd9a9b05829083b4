// Image cache pages: turning a page's pixels in place.

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/pages/detail/DGRasterRotation.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Format.hpp"

// ---- Rotation ------------------------------------------------------------------------

bool DGImageCachePage::rotateImage(int64_t newRotation) { return rotateImage(newRotation, -1); }

bool DGImageCachePage::rotateImage(int64_t newRotation, int64_t tileIndex)
{
    const auto oldKey = imageKey();
    if (!oldKey || !pages_detail::formatRotates(oldKey->format()))
        return false;
    const int f = oldKey->format();
    const int q = static_cast<int>(((oldKey->rotation() - newRotation) / 90) & 3);
    const DGRect_st extent = oldKey->extent();
    const DGSize_st newResolution = DGSizeRotate(oldKey->resolution(), q * 90);
    DGRect_st newExtent;
    if (tileIndex == -1) {
        newExtent = DGRect_st { extent.origin, DGSizeRotate(extent.size, q * 90) };
    } else {
        // The raster turns q quarters one way (vImage's sense, counter-clockwise
        // in row order), the rectangle function counts the other way: the tile's
        // place in the turned image is (4 - q) quarters of the rectangle turn.
        DGSize_st container = oldKey->resolution();
        newExtent = DGRectRotateByQuartersWithSize(extent, &container, (4 - q) & 3);
    }
    // The turned raster (4-byte pixels) and the page's stored form after the turn.
    uint64_t rasterBytes = 0;
    const uint64_t rasterRow = bytesPerRowForRectAndFormat(newExtent, kDGFormatARGB8);
    const uint64_t storedRow = bytesPerRowForRectAndFormat(newExtent, f);
    uint64_t storedBytes = 0;
    if (__builtin_mul_overflow(rasterRow, newExtent.size.height, &rasterBytes) || rasterBytes == 0
        || !DGPageBytesFitBacking(rasterBytes) || __builtin_mul_overflow(storedRow, newExtent.size.height, &storedBytes))
        return false;
    auto memory = backing();
    if (!memory)
        return false;

    pages_detail::RotatedRaster turned;
    memory->lockFocus();
    DGImageData source = imageData();
    const uint64_t sourceBytes = uint64_t(source.rowBytes) * source.size.height;
    bool ok = source.buffer && memory->memoryLength() != 0 && sourceBytes <= memory->capacity()
        && source.size == extent.size && pages_detail::rotateRasterByQuarters(source, q, &turned);
    memory->unlockFocusForPage(this);
    if (!ok || turned.width != newExtent.size.width || turned.height != newExtent.size.height)
        return false;

    // Make room before re-keying, so that a backing that cannot grow leaves
    // the page as it was.
    if (memory->capacity() < storedBytes) {
        const uint32_t oldRequired = requiredSize();
        setRequiredBackingSize(static_cast<uint32_t>(storedBytes));
        if (backing() != memory || memory->capacity() < storedBytes || !memory->bytes()) {
            setRequiredSize(oldRequired);
            return false;
        }
    }
    auto newKey = oldKey->newKeyWithRect(newExtent, newResolution, newRotation, f, tileIndex);
    if (!newKey)
        return false;
    setKey(newKey);
    if (key().get() != newKey.get() && !key()->isEqualToKey(*newKey))
        return false; // the store kept the old key: nothing changed
    setIsModified(false);
    setRequiredBackingSize(static_cast<uint32_t>(storedBytes));

    memory = backing();
    ok = false;
    if (memory) {
        memory->lockFocusForUpdate();
        const uint32_t rowBytes = bpr();
        const uint64_t length = uint64_t(rowBytes) * newExtent.size.height;
        if (memory->bytes() && rowBytes != 0 && length <= memory->capacity()
            && pages_detail::storeRotatedRaster(turned, f, memory->bytes(), rowBytes)) {
            memory->setMemoryLength(static_cast<uint32_t>(length));
            setIsModified(true);
            setIsReady(true);
            ok = true;
        }
        memory->unlockFocusForPage(this);
    }
    if (!ok) {
        // Not stored after all: back to the old key, and the page holds nothing.
        setKey(oldKey);
        if (memory) {
            memory->lockFocusForUpdate();
            memory->setMemoryLength(0);
            memory->unlockFocusForPage(this);
        }
        setIsReady(false);
    }
    return ok;
}
