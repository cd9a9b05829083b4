#pragma once
// The readers that stream a decoded image's rows out of an access session
// into the tiles of cache pages. Read-function tables (DGGetReadFunctions)
// read one row of a tile from the session, converting it into the page's
// format on the way (the row converters: formats/DGFormatConversions.hpp).
// DGReadImageSourceBand runs one band of tiles through a table and
// DGCleanUpTilesAfterError gives up the pages a failed read has not filled;
// the file-read and JPEG-decode factories share both.
// One-bit rows read ceil(width / 8) bytes and decode every pixel, the last
// partial byte included.
// Ownership: DGImageSourceData borrows the session, the colour space and the
// colour world of its factory and owns its decode copy and temp row, which
// the table's free function releases. The tables allocate nothing except the
// temp row.
// Threads: plain functions without state or locks; a DGImageSourceData is
// used by one thread at a time.

#include "ostrite/core/formats/DGFormatConversions.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <cstddef>
#include <cstdint>

namespace cg {
class AccessSession;
}
class DGColorSpace;
struct DGColourWorld;

/// What a factory fills for one read and hands through every read function.
struct DGImageSourceData {
    /// Tile width and the height of the band being read.
    DGSize_st tileSize {};
    /// Consumers per band (tile columns of the area) and tile rows of the area.
    DGSize_st gridSize {};
    /// Source rows passed over before the band is read.
    uint32_t rowsToSkip = 0;
    /// The decoded image: no buffer; its size, row bytes, format, byte order
    /// and a private copy of its decode array (or none).
    DGImageData source {};
    /// The converting readers' one-row buffer (their allocator fills it).
    DGImageData tempRow {};
    /// The readers already produce the page's colour space, or the source is gray.
    bool noColorConversion = false;
    bool isJPEG = false;
    /// Model of the file colour space: 0 gray, 1 RGB, 2 CMYK.
    int32_t colorModel = 1;
    /// Borrowed.
    DGColorSpace* fileColorSpace = nullptr;
    /// Borrowed; the session the rows come from.
    cg::AccessSession* session = nullptr;
    /// Borrowed; from the file colour space to the page's (CMYK16 sources only).
    DGColourWorld* colourWorld = nullptr;
};

/// Reads the consumer's next row; the source bytes consumed, or -1 at the end of the session.
using DGReadBytesFn = int64_t (*)(DGImageSourceData* data, DGTileConsumer* consumer);
/// Fills and allocates the temp row for the first consumer; false on failure.
using DGAllocTempBufferFn = bool (*)(DGImageSourceData* data, DGTileConsumer* first, DGImageData* temp);
/// Moves a destination down one row; true.
using DGAdvanceTileBufferFn = bool (*)(DGImageData* destination);
/// Frees the temp row and its decode copy.
using DGFreeTempBufferFn = void (*)(DGImageData* temp);

/// The table of one (source format, page format) pair. Empty slots are skipped.
struct DGReadFunctions {
    DGReadBytesFn readBytes = nullptr;
    DGAllocTempBufferFn allocTempBuffer = nullptr;
    DGPrepareTileFn prepareTile = nullptr;
    DGAdvanceTileBufferFn advanceTileBuffer = nullptr;
    DGFreeTempBufferFn freeTempBuffer = nullptr;
    /// Always none.
    void* data = nullptr;
};

/// The read-function table for the pair, or none (borrowed, static): the
/// tables below, then the depth-changing readers (DGDepthReaders.hpp).
const DGReadFunctions* DGGetReadFunctions(int sourceFormat, int pageFormat);

/// Fills `buffer` (format and decode array from `fill`) with one row of
/// `destination`'s width from the session: bytes per pixel x width, or
/// ceil(width / 8) for one-bit rows. Inverts every byte when the decode array
/// is (1, 0) for every component. The bytes read, or -1 when the session ends.
int64_t DGReadBytesFromAccessSession(cg::AccessSession* session, void* buffer, const DGImageData* fill,
    const DGImageData* destination);

/// Reads one band: skips the rows to skip, then for each of the band's rows
/// reads every consumer of the band, left to right, and skips what the row
/// has beyond them. `band` holds `count` consumers (at least the tiles per band).
bool DGReadImageSourceBand(DGImageSourceData* data, DGTileConsumer* band, size_t count,
    const DGReadFunctions* functions);
/// Gives up every consumer from `consumers` on (the failed band and the ones
/// after it): backing length 0, page not ready, not requested, not modified,
/// focus released, page unlocked when the consumer locked it, reference
/// released. Consumers already released are passed over.
void DGCleanUpTilesAfterError(DGImageSourceData* data, DGTileConsumer* consumers, size_t count);
