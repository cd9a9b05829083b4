// Removing the alpha channel: a sequential provider that reads the source
// image's rows through an access session and converts them to RGB8 or RGB16
// as the reader asks for them. Any count is served: whole rows convert
// straight into the reader's buffer, a partial row is served from one
// converted row kept between calls, and row padding is zeros.

#include "ostrite/core/io/DGCGImageHelpers.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/formats/DGFormatConversions.hpp"

#include "cg/AccessSession.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

struct DGImageStripAlphaState {
    fnd::Ref<cg::Image> image;                  ///< the source, retained
    std::unique_ptr<cg::AccessSession> session; ///< reads the source's bytes
    uint8_t* scratch = nullptr;                 ///< source rows, grown on demand (malloc)
    size_t scratchSize = 0;
    DGImageData source;                         ///< buffer null; the source's rows
    DGImageData output;                         ///< buffer null; the output rows
    std::vector<uint8_t> row;                   ///< the output row being served in pieces
    size_t rowOffset = 0;                       ///< bytes of `row` served; its size when none is held
    size_t rowsConverted = 0;                   ///< output rows made so far

    ~DGImageStripAlphaState() { std::free(scratch); }
};

namespace {

// Rows padded to a multiple of 64 bytes, as the engine's rasters are; 0 when
// the row does not fit 32 bits.
uint32_t dgStripAlphaRowBytes(size_t width, int format)
{
    const uint64_t bytes = uint64_t(width) * DGFormatBytesPerPixel(format);
    const uint64_t padded = (bytes + kDG_64BAlignment) & ~uint64_t(kDG_64BAlignment);
    return padded > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(padded);
}

// True when the image's samples lie in memory as the engine's format reads
// them: 16-bit samples in host order, 8-bit words in the format's own order.
bool dgStripAlphaLayoutMatchesFormat(const cg::Image& image, int format)
{
    if (DGBitsPerComponentsPtr[format] == 16)
        return DGByteOrderFromCGImage(&image);
    if (DGComponentCountsPtr[format] == 4)
        return (image.bitmapInfo() & 0x7000) == (DGFormatAlphaInfoPtr[format] & 0x7000);
    return true;
}

} // namespace

fnd::Ref<cg::Image> DGStripAlphaFromCGImage(const cg::Image* image)
{
    if (!image)
        return nullptr;
    const int sourceFormat = DGFormatFromCGImage(image);
    if (sourceFormat == kDGFormatNil || !dgStripAlphaLayoutMatchesFormat(*image, sourceFormat))
        return nullptr;
    const int outputFormat = DGBitsPerComponentsPtr[sourceFormat] == 16 ? kDGFormatRGB16 : kDGFormatRGB8;
    if (!DGGetFormatConversionFunction(sourceFormat, outputFormat))
        return nullptr;
    const uint32_t outputRowBytes = dgStripAlphaRowBytes(image->width(), outputFormat);
    if (outputRowBytes == 0 || image->bytesPerRow() > std::numeric_limits<uint32_t>::max()
        || !image->dataProvider())
        return nullptr;

    auto state = std::make_unique<DGImageStripAlphaState>();
    state->session = cg::AccessSession::create(image->dataProvider());
    if (!state->session)
        return nullptr;
    state->image = fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(image));
    const DGSize_st size { image->width(), image->height() };
    state->source = { nullptr, size, uint32_t(image->bytesPerRow()), sourceFormat, 1, nullptr };
    state->output = { nullptr, size, outputRowBytes, outputFormat, 1, nullptr };
    state->row.assign(outputRowBytes, 0);
    state->rowOffset = outputRowBytes;

    // The provider owns the state from here: on failure it runs the release
    // callback at once.
    fnd::Ref<cg::DataProvider> provider = cg::DataProvider::createSequential(state.release(), DGImageStripAlphaCallbacks);
    if (!provider)
        return nullptr;
    const size_t bitsPerComponent = DGBitsPerComponentsPtr[sourceFormat];
    const size_t bitsPerPixel = DGComponentCountsPtr[outputFormat] * DGBitsPerComponentsPtr[outputFormat];
    return cg::Image::create(image->width(), image->height(), bitsPerComponent, bitsPerPixel, outputRowBytes,
        image->colorSpace(), DGFormatAlphaInfoPtr[outputFormat], provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
}

namespace {

// Converts the next `rows` source rows into `destination` (rows of the output
// row length, padding zeroed). Source rows the session does not deliver
// convert as zeros, never as stale bytes. False when nothing could be made.
bool dgStripAlphaConvertRows(DGImageStripAlphaState& state, uint8_t* destination, size_t rows)
{
    const size_t sourceBytes = rows * size_t(state.source.rowBytes);
    if (state.scratchSize < sourceBytes) {
        std::free(state.scratch);
        state.scratchSize = 0;
        state.scratch = static_cast<uint8_t*>(std::malloc(sourceBytes));
        if (!state.scratch)
            return false;
        state.scratchSize = sourceBytes;
    }
    size_t read = 0;
    while (read < sourceBytes) {
        size_t got = state.session->getBytes(state.scratch + read, sourceBytes - read);
        if (got == 0)
            break;
        read += got;
    }
    std::memset(state.scratch + read, 0, sourceBytes - read);
    DGFormatConversionFn convert = DGGetFormatConversionFunction(state.source.format, state.output.format);
    if (!convert)
        return false;
    std::memset(destination, 0, rows * size_t(state.output.rowBytes));
    DGImageData source = state.source;
    source.buffer = state.scratch;
    source.size.height = rows;
    DGImageData output = state.output;
    output.buffer = destination;
    output.size.height = rows;
    convert(&source, &output);
    state.rowsConverted += rows;
    return true;
}

bool dgStripAlphaUsable(const DGImageStripAlphaState* state)
{
    return state && state->session && state->output.rowBytes != 0;
}

// Makes the held row the next output row; false after the last row.
bool dgStripAlphaHoldNextRow(DGImageStripAlphaState& state)
{
    if (state.rowsConverted >= state.source.size.height || !dgStripAlphaConvertRows(state, state.row.data(), 1))
        return false;
    state.rowOffset = 0;
    return true;
}

} // namespace

size_t DGImageStripAlphaGetBytesCallback(void* info, void* destination, size_t count)
{
    auto* state = static_cast<DGImageStripAlphaState*>(info);
    if (!dgStripAlphaUsable(state) || !destination)
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    const size_t rowBytes = state->output.rowBytes;
    size_t done = 0;
    while (done < count) {
        if (state->rowOffset < rowBytes) {
            const size_t n = std::min(count - done, rowBytes - state->rowOffset);
            std::memcpy(out + done, state->row.data() + state->rowOffset, n);
            state->rowOffset += n;
            done += n;
            continue;
        }
        const size_t wholeRows = std::min<size_t>((count - done) / rowBytes, state->source.size.height - state->rowsConverted);
        if (wholeRows > 0) {
            if (!dgStripAlphaConvertRows(*state, out + done, wholeRows))
                break;
            done += wholeRows * rowBytes;
            continue;
        }
        if (!dgStripAlphaHoldNextRow(*state))
            break;
    }
    return done;
}

// Skipping delivers and drops: the source is read in order either way.
int64_t DGImageStripAlphaSkipForwardCallback(void* info, int64_t count)
{
    auto* state = static_cast<DGImageStripAlphaState*>(info);
    if (!dgStripAlphaUsable(state) || count <= 0)
        return 0;
    const size_t rowBytes = state->output.rowBytes;
    int64_t moved = 0;
    while (moved < count) {
        if (state->rowOffset == rowBytes && !dgStripAlphaHoldNextRow(*state))
            break;
        const size_t n = std::min<size_t>(size_t(count - moved), rowBytes - state->rowOffset);
        state->rowOffset += n;
        moved += int64_t(n);
    }
    return moved;
}

void DGImageStripAlphaRewindCallback(void* info)
{
    auto* state = static_cast<DGImageStripAlphaState*>(info);
    if (!state || !state->session)
        return;
    state->session->rewind();
    state->rowsConverted = 0;
    state->rowOffset = state->output.rowBytes;
}

void DGImageStripAlphaReleaseInfoCallback(void* info) { delete static_cast<DGImageStripAlphaState*>(info); }

const cg::DataProviderSequentialCallbacks DGImageStripAlphaCallbacks = {
    0,
    &DGImageStripAlphaGetBytesCallback,
    &DGImageStripAlphaSkipForwardCallback,
    &DGImageStripAlphaRewindCallback,
    &DGImageStripAlphaReleaseInfoCallback,
};
