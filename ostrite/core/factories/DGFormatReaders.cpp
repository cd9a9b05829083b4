// The access-session readers of the pixel formats.

#include "ostrite/core/factories/DGFormatReaders.hpp"

#include "ostrite/core/factories/DGDepthReaders.hpp"

#include "cg/AccessSession.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "cs/ColorWorld.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/formats/detail/DGFormatRowKernels.hpp"
#include "ostrite/core/formats/detail/DGFormatRows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace dgformats;

// Streams decoded rows into page tiles, one tile row per call. DGGetReadFunctions picks a table
// for the format pair; the temp row, if the table has one, and the tiles must be prepared before
// DGReadImageSourceBand loops over them. Each reader pulls bytes from the session either straight
// into the page or into the shared temp row, from which they are converted. The session is
// consumed in order, so tiles must be read left to right and row by row. A negative count from a
// reader fails the band, and DGCleanUpTilesAfterError then gives up its pages.
bool readerIsHostOrder(const DGImageData& data) { return data.byteOrder == 1; }

// Swaps the 16-bit samples of `count` bytes at `bytes`.
void readerSwap16(void* bytes, uint64_t count) { swapSamples16(static_cast<uint16_t*>(bytes), size_t(count / 2)); }

} // namespace

// Reading from the session.

int64_t DGReadBytesFromAccessSession(
    cg::AccessSession* session, void* buffer, const DGImageData* fill, const DGImageData* destination)
{
    if (!session || !buffer || !fill || !destination)
        return -1;
    // The format comes from the fill target but the width from the destination, because a temp row
    // may be wider than the tile being read. An RGB8 temp row and a 36-pixel tile give 108 bytes.
    const uint64_t count = formatRowLength(fill->format, destination->size.width);
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    // The session may deliver a row in several pieces. Zero bytes before the row is complete is a
    // failure, and the part already read stays in the buffer.
    while (done < count) {
        const size_t got = session->getBytes(bytes + done, size_t(count - done));
        if (got == 0)
            return -1;
        done += got;
    }
    if (const double* decode = fill->decodeArray) {
        const uint32_t components = std::max<uint32_t>(formatComponentCount(fill->format), 1);
        bool inverted = true;
        // One component with a pair other than (1, 0) turns inversion off for the whole row; such
        // decode arrays are not applied here. Inverting byte by byte also suits 16-bit samples in
        // either byte order, since 65535 - v complements both bytes.
        for (uint32_t c = 0; c < components && inverted; ++c)
            inverted = decode[2 * c] == 1.0 && decode[2 * c + 1] == 0.0;
        if (inverted)
            invertBytes(bytes, size_t(count));
    }
    return int64_t(count);
}

namespace {

int64_t DGReadBytesFormatSame(DGImageSourceData* data, DGTileConsumer* consumer)
{
    DGImageData* destination = &consumer->tileData;
    // The tile serves as both fill target and destination, so the bytes land in the page without a
    // temp row.
    const int64_t read = DGReadBytesFromAccessSession(data->session, destination->buffer, destination, destination);
    if (read < 0)
        return read;
    // Sources of 16-bit depth are swapped per sample, and other depths as whole 32-bit words: a
    // pixel stored as bytes 4 3 2 1 becomes 1 2 3 4.
    if (!readerIsHostOrder(data->source)) {
        const uint32_t bits = DGBitsPerComponentsPtr[data->source.format];
        const uint64_t length = formatRowLength(destination->format, destination->size.width);
        if (bits == 16)
            readerSwap16(destination->buffer, length);
        else
            swapWords32(static_cast<uint32_t*>(destination->buffer), size_t(length / 4));
    }
    return read;
}

int64_t DGReadBytesXRGB8toARGB8(DGImageSourceData* data, DGTileConsumer* consumer)
{
    // The opaque byte is written after the shared reader has put the bytes in host order, because
    // only then is the pad byte first in its pixel.
    const int64_t read = DGReadBytesFormatSame(data, consumer);
    if (read >= 0)
        rowMakeFirstByteOpaque(static_cast<uint8_t*>(consumer->tileData.buffer), size_t(consumer->tileData.size.width));
    return read;
}

// Reads into the temp row (swapping 16-bit samples out of big-endian order
// when `swap16`) and converts it into the destination.
int64_t readerThroughTempRow(DGImageSourceData* data, DGTileConsumer* consumer, DGFormatConversionFn convert, bool swap16)
{
    DGImageData* destination = &consumer->tileData;
    DGImageData* temp = &data->tempRow;
    if (!temp->buffer)
        return -1;
    // The temp row was sized for the widest tile; narrower tiles use a part of it.
    if (destination->size.width > temp->size.width)
        return -1;
    // The count returned is of source bytes, not of bytes written to the page; the band loop
    // relies on this to find the end of the source row.
    const int64_t read = DGReadBytesFromAccessSession(data->session, temp->buffer, temp, destination);
    if (read < 0)
        return read;
    if (swap16 && !readerIsHostOrder(data->source))
        readerSwap16(temp->buffer, uint64_t(read));
    // The conversion works on copies of the descriptors. Narrowing the temp row's own width would
    // make the check above reject a wider tile read later.
    DGImageData row = *temp;
    row.size.width = destination->size.width;
    row.size.height = 1;
    DGImageData out = *destination;
    out.size.height = 1;
    if (convert)
        convert(&row, &out);
    return read;
}

int64_t DGReadBytesRGB8toARGB8(DGImageSourceData* data, DGTileConsumer* consumer)
{
    // Samples of 8 bits have no byte order, so the 8-bit readers pass false for the swap.
    return readerThroughTempRow(data, consumer, DGConvertFromRGB8ToARGB8, false);
}

int64_t DGReadBytesRGBA8toARGB8(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerThroughTempRow(data, consumer, DGConvertFromRGBA8ToARGB8, false);
}

int64_t DGReadBytesI8toARGB8(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerThroughTempRow(data, consumer, DGConvertFromI8ToARGB8, false);
}

int64_t DGReadBytesRGB16toRGBA16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerThroughTempRow(data, consumer, DGConvertFromRGB16ToRGBA16, true);
}

int64_t DGReadBytesI16toRGBA16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerThroughTempRow(data, consumer, DGConvertFromI16ToRGBA16, true);
}

void readerI16ToRGB16(const DGImageData* src, const DGImageData* dst)
{
    // This wrapper gives the row kernel the signature that readerThroughTempRow expects of a
    // converter.
    convertRows<uint16_t, uint16_t>(src, dst, rowI16ToRGB16);
}

int64_t DGReadBytesI16toRGB16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerThroughTempRow(data, consumer, readerI16ToRGB16, true);
}

int64_t DGReadBytesRGBA16toRGB16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    // Dropping alpha does not depend on byte order, so the swap is left until after it and covers
    // 6 bytes per pixel instead of 8: 600 instead of 800 for 100 pixels.
    const int64_t read = readerThroughTempRow(data, consumer, DGConvertFromRGBA16ToRGB16, false);
    if (read >= 0 && !readerIsHostOrder(data->source))
        readerSwap16(consumer->tileData.buffer, consumer->tileData.size.width * 6);
    return read;
}

int64_t readerCMYK16(DGImageSourceData* data, DGTileConsumer* consumer, size_t channels)
{
    // Checked before the read, so a missing colour world fails without consuming anything from the
    // session.
    if (!data->colourWorld || !data->colourWorld->world)
        return -1;
    // With no converter the host-order CMYK samples stay in the temp row, where the colour match
    // below picks them up.
    const int64_t read = readerThroughTempRow(data, consumer, nullptr, true);
    if (read < 0)
        return read;
    // The channel count is the number of 16-bit samples per output pixel, 3 for RGB16 and 4 for
    // RGBA16, and must agree with the page format.
    const bool matched = data->colourWorld->world->convertCMYK16ToRGB16(
        static_cast<const uint16_t*>(data->tempRow.buffer), static_cast<uint16_t*>(consumer->tileData.buffer),
        size_t(consumer->tileData.size.width), channels);
    return matched ? read : -1;
}

int64_t DGReadBytesCMYK16toRGB16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerCMYK16(data, consumer, 3);
}

int64_t DGReadBytesCMYK16toRGBA16(DGImageSourceData* data, DGTileConsumer* consumer)
{
    return readerCMYK16(data, consumer, 4);
}

int64_t DGReadBytesI1toARGB8(DGImageSourceData* data, DGTileConsumer* consumer)
{
    const int64_t read = readerThroughTempRow(data, consumer, nullptr, false);
    if (read < 0)
        return read;
    const auto* packed = static_cast<const uint8_t*>(data->tempRow.buffer);
    auto* out = static_cast<uint8_t*>(consumer->tileData.buffer);
    const uint64_t width = consumer->tileData.size.width;
    for (uint64_t x = 0; x < width; ++x) {
        // Pixels are packed from the highest bit down: pixel 10 is in byte 1 under mask 0x20. Any
        // inversion was already applied to the packed bytes during the read.
        const uint8_t value = (packed[x / 8] & (0x80u >> (x % 8))) ? 255 : 0;
        out[4 * x] = 255;
        out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = value;
    }
    return read;
}

// Temp rows.

bool readerAllocTempRow(DGImageSourceData* data, DGTileConsumer* first, DGImageData* temp, int format)
{
    if (!data || !first || !temp)
        return false;
    *temp = DGImageData {};
    temp->format = format;
    // The first consumer sets the row's capacity, so it must be at least as wide as every later
    // one; readerThroughTempRow refuses wider tiles.
    temp->size.width = first->roi.size.width;
    temp->size.height = 1;
    const uint64_t length = formatRowLength(format, temp->size.width);
    // The constant acts as a mask of low bits: with 63, a 300-byte row is rounded up to 320. The
    // aligned allocation below needs a size that is a multiple of 64.
    const uint64_t rowBytes = (length + kDG_64BAlignment) & ~uint64_t(kDG_64BAlignment);
    if (rowBytes == 0 || rowBytes > UINT32_MAX)
        return false;
    temp->rowBytes = uint32_t(rowBytes);
    temp->byteOrder = data->source.byteOrder;
    if (data->source.decodeArray) {
        const uint32_t components = std::max<uint32_t>(formatComponentCount(format), 1);
        const uint32_t sourceComponents = std::max<uint32_t>(formatComponentCount(data->source.format), 1);
        // The array holds a pair of doubles per component. Only pairs that both formats have are
        // copied, and calloc leaves any further ones at zero.
        auto* decode = static_cast<double*>(std::calloc(2 * components, sizeof(double)));
        if (!decode)
            return false;
        std::memcpy(decode, data->source.decodeArray, 2 * std::min(components, sourceComponents) * sizeof(double));
        temp->decodeArray = decode;
    }
    temp->buffer = std::aligned_alloc(64, size_t(rowBytes));
    if (!temp->buffer) {
        // The decode copy is released and cleared here, so a failed allocation leaves nothing for
        // the free function to release twice.
        std::free(const_cast<double*>(temp->decodeArray));
        temp->decodeArray = nullptr;
        return false;
    }
    return true;
}

bool DGAllocTempBufferA1(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatI1); }
bool DGAllocTempBufferA8(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatI8); }
bool DGAllocTempBufferA16(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatI16); }
bool DGAllocTempBufferABC8(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatRGB8); }
bool DGAllocTempBufferABCD8(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatRGBA8); }
bool DGAllocTempBufferABC16(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatRGB16); }
bool DGAllocTempBufferABCD16(DGImageSourceData* d, DGTileConsumer* f, DGImageData* t) { return readerAllocTempRow(d, f, t, kDGFormatRGBA16); }

void DGFreeTempBufferGeneric(DGImageData* temp)
{
    if (!temp)
        return;
    std::free(temp->buffer);
    std::free(const_cast<double*>(temp->decodeArray));
    // Cleared pointers make a second call harmless, since freeing null does nothing.
    temp->buffer = nullptr;
    temp->decodeArray = nullptr;
}

void DGPrepareTileDataGeneric(void* imageSourceData, DGImageData* destination, DGTileConsumer* consumer)
{
    const auto* data = static_cast<const DGImageSourceData*>(imageSourceData);
    destination->buffer = consumer->bytes;
    destination->size.width = consumer->roi.size.width;
    destination->size.height = 1;
    destination->rowBytes = consumer->bytesPerRow;
    destination->format = consumer->format;
    // Pages are written in host order whatever the source order, which is why the readers test the
    // source's byte order and not the tile's.
    destination->byteOrder = 1;
    // The decode array is borrowed from the source, unlike the temp row's copy, and must not be
    // freed through the tile.
    destination->decodeArray = data ? data->source.decodeArray : nullptr;
}

bool DGAdvanceTileBufferGeneric(DGImageData* destination)
{
    destination->buffer = static_cast<uint8_t*>(destination->buffer) + destination->rowBytes;
    return true;
}

constexpr DGReadFunctions readerTable(DGReadBytesFn read, DGAllocTempBufferFn alloc)
{
    // The free function is present exactly when there is an allocator, so a table without a temp
    // row has nothing to release.
    return DGReadFunctions { read, alloc, DGPrepareTileDataGeneric, DGAdvanceTileBufferGeneric,
        alloc ? DGFreeTempBufferGeneric : nullptr, nullptr };
}

constexpr DGReadFunctions DGReadFunctionsFormatSame = readerTable(DGReadBytesFormatSame, nullptr);
// CMYK8 and ARGB8 both take four bytes per pixel, so the ink values are stored in the page
// unconverted.
constexpr DGReadFunctions DGReadFunctionsCMYK8toARGB8 = readerTable(DGReadBytesFormatSame, nullptr);
constexpr DGReadFunctions DGReadFunctionsCMYK16toRGBA16 = readerTable(DGReadBytesCMYK16toRGBA16, DGAllocTempBufferABCD16);
constexpr DGReadFunctions DGReadFunctionsCMYK16toRGB16 = readerTable(DGReadBytesCMYK16toRGB16, DGAllocTempBufferABCD16);
constexpr DGReadFunctions DGReadFunctionsRGB8toARGB8 = readerTable(DGReadBytesRGB8toARGB8, DGAllocTempBufferABC8);
constexpr DGReadFunctions DGReadFunctionsRGBA8toARGB8 = readerTable(DGReadBytesRGBA8toARGB8, DGAllocTempBufferABCD8);
constexpr DGReadFunctions DGReadFunctionsXRGB8toARGB8 = readerTable(DGReadBytesXRGB8toARGB8, nullptr);
constexpr DGReadFunctions DGReadFunctionsRGB16toRGBA16 = readerTable(DGReadBytesRGB16toRGBA16, DGAllocTempBufferABC16);
constexpr DGReadFunctions DGReadFunctionsRGBA16toRGB16 = readerTable(DGReadBytesRGBA16toRGB16, DGAllocTempBufferABCD16);
constexpr DGReadFunctions DGReadFunctionsI16toRGB16 = readerTable(DGReadBytesI16toRGB16, DGAllocTempBufferA16);
constexpr DGReadFunctions DGReadFunctionsI16toRGBA16 = readerTable(DGReadBytesI16toRGBA16, DGAllocTempBufferA16);
constexpr DGReadFunctions DGReadFunctionsI8toARGB8 = readerTable(DGReadBytesI8toARGB8, DGAllocTempBufferA8);
constexpr DGReadFunctions DGReadFunctionsI1toARGB8 = readerTable(DGReadBytesI1toARGB8, DGAllocTempBufferA1);

} // namespace

const DGReadFunctions* DGGetReadFunctions(int sourceFormat, int pageFormat)
{
    struct Entry {
        int source;
        int page;
        const DGReadFunctions* table;
    };
    // Static storage keeps the entries valid for every call, and they point at tables that also
    // live as long as the program.
    static constexpr Entry kTables[] = {
        { kDGFormatCMYK8, kDGFormatARGB8, &DGReadFunctionsCMYK8toARGB8 },
        { kDGFormatCMYK16, kDGFormatRGBA16, &DGReadFunctionsCMYK16toRGBA16 },
        { kDGFormatCMYK16, kDGFormatRGB16, &DGReadFunctionsCMYK16toRGB16 },
        { kDGFormatRGB8, kDGFormatARGB8, &DGReadFunctionsRGB8toARGB8 },
        { kDGFormatRGBA8, kDGFormatARGB8, &DGReadFunctionsRGBA8toARGB8 },
        { kDGFormatXRGB8, kDGFormatARGB8, &DGReadFunctionsXRGB8toARGB8 },
        { kDGFormatRGB16, kDGFormatRGBA16, &DGReadFunctionsRGB16toRGBA16 },
        { kDGFormatRGBA16, kDGFormatRGB16, &DGReadFunctionsRGBA16toRGB16 },
        { kDGFormatI16, kDGFormatRGB16, &DGReadFunctionsI16toRGB16 },
        { kDGFormatI16, kDGFormatRGBA16, &DGReadFunctionsI16toRGBA16 },
        { kDGFormatI8, kDGFormatARGB8, &DGReadFunctionsI8toARGB8 },
        { kDGFormatI1, kDGFormatARGB8, &DGReadFunctionsI1toARGB8 },
    };
    if (sourceFormat <= kDGFormatNil || sourceFormat >= kDGFormatCount)
        return nullptr;
    // Equal formats are settled before the search, so the list needs no entries for them.
    if (sourceFormat == pageFormat)
        return &DGReadFunctionsFormatSame;
    for (const Entry& entry : kTables) {
        if (entry.source == sourceFormat && entry.page == pageFormat)
            return entry.table;
    }
    return DGGetDepthReadFunctions(sourceFormat, pageFormat);
}

// The band read and the clean-up.

bool DGReadImageSourceBand(
    DGImageSourceData* data, DGTileConsumer* band, size_t count, const DGReadFunctions* functions)
{
    if (!data || !band || !functions || !functions->readBytes || !data->session)
        return false;
    if (data->rowsToSkip != 0) {
        // The product is widened to 64 bits first: 70,000 rows of 70,000 bytes come to 4.9
        // billion, more than 32 bits can hold.
        const uint64_t skip = uint64_t(data->rowsToSkip) * data->source.rowBytes;
        if (data->session->skipForward(skip) != skip)
            return false;
    }
    // The smaller of the grid width and the given count bounds the loop, so a short consumer array
    // is not overrun.
    const size_t perBand = size_t(std::min<uint64_t>(data->gridSize.width, count));
    if (perBand == 0)
        return false;
    for (uint64_t row = 0; row < data->tileSize.height; ++row) {
        uint64_t total = 0;
        for (size_t i = 0; i < perBand; ++i) {
            DGTileConsumer* consumer = band + i;
            if (uint64_t(consumer->bytesWritten) + consumer->bytesPerRow > consumer->capacity)
                return false; // a band taller than the tile: never write past the page
            const int64_t read = functions->readBytes(data, consumer);
            if (read < 0)
                return false;
            // Two positions advance together: the consumer's own pointer and count here, and the
            // buffer the readers write to in the step below. If they drifted apart, the capacity
            // check would no longer describe where the next row lands.
            consumer->bytes += consumer->bytesPerRow;
            consumer->bytesWritten += consumer->bytesPerRow;
            if (functions->advanceTileBuffer && !functions->advanceTileBuffer(&consumer->tileData))
                return false;
            total += uint64_t(read);
        }
        // Whatever the tiles left of the source row is passed over, padding included. With
        // 320-byte rows and RGB8 tiles 64 and 36 pixels wide, 192 + 108 = 300 bytes are read and
        // 20 skipped.
        if (total < data->source.rowBytes) {
            const uint64_t rest = data->source.rowBytes - total;
            // A short skip is tolerated after the band's last row, so a final source row without
            // its full padding still succeeds.
            if (data->session->skipForward(rest) != rest && row + 1 < data->tileSize.height)
                return false;
        }
    }
    return true;
}

void DGCleanUpTilesAfterError(DGImageSourceData*, DGTileConsumer* consumers, size_t count)
{
    if (!consumers)
        return;
    for (size_t i = 0; i < count; ++i) {
        DGTileConsumer& consumer = consumers[i];
        if (!consumer.pageRef)
            continue;
        XTCachePage* page = consumer.pageRef->page();
        fnd::Ref<XTCacheMemory> backing = page ? page->backing() : nullptr;
        if (page) {
            // The length is cut to 0 while the focus is still held, so the partial pixels are gone
            // before the focus and then the page lock are released.
            if (backing)
                backing->setMemoryLength(0);
            page->setIsReady(false);
            page->setIsRequested(false);
            page->setIsModified(false);
            if (backing)
                backing->unlockFocusForPage(page);
            if (consumer.unlockPage)
                page->unlock();
        }
        // The reference is dropped last because the page is used through a plain pointer above.
        // Being empty afterwards, it also makes a repeated clean-up pass over this consumer.
        consumer.pageRef = nullptr;
    }
}
